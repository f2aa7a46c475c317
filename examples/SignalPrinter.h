#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>

// Prints every signal of an object with its arguments as it arrives. Each signal reaches the
// printer queued, in the printer's thread, so a signal whose arguments Qt cannot queue shows up as
// Qt's own warning instead of a line here.
class SignalPrinter : public QObject
{
public:
    explicit SignalPrinter(QObject* source, QObject* parent = nullptr);

    // The milliseconds since the last signal arrived (since construction before the first).
    qint64 msSinceLastSignal() const { return m_sinceLast.elapsed(); }
    int signalCount() const { return m_count; }

    int qt_metacall(QMetaObject::Call call, int id, void** arguments) override;

private:
    void print(int signalIndex, void** arguments);

    QObject* m_source;
    QVector<int> m_signalIndexes;
    QElapsedTimer m_sinceLast;
    int m_count = 0;
};

// The text of one signal argument, for the types the engine's signals carry.
QString formatArgument(int typeId, const void* value);
