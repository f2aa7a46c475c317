#pragma once

#include <QObject>
#include <QThread>

#include <memory>

// A QThread running its event loop, with an object living in it, as a client's thread has.
struct Worker
{
    QThread thread;
    std::unique_ptr<QObject> object = std::make_unique<QObject>();

    Worker()
    {
        object->moveToThread(&thread);
        thread.start();
    }
    ~Worker()
    {
        object.release()->deleteLater();
        thread.quit();
        thread.wait();
    }

    // Runs the function in the worker's thread and returns once it has run.
    template <typename F>
    void run(F function)
    {
        QMetaObject::invokeMethod(object.get(), function, Qt::BlockingQueuedConnection);
    }
};
