#pragma once

// What a benchmark of a whole snapshot starts with: the size from its command line, a fresh
// folder for the store, the core engine with the signed-in user, warnings alone in the log, and
// the generated data in fragments of 20 courses.

#include "EngineTestSupport.h"
#include "SimulatedData.h"
#include "StoreTestSupport.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <memory>

struct BenchSetup
{
    int courses = 200;
    int lessons = 20000;
    // Runs a figure is the median of.
    int runs = 5;
    std::unique_ptr<QTemporaryDir> dir;
    OrvEngine::CoreEngine core;
    QJsonObject json;

    // bench [courses] [lessons] [runs]; false, with a line on standard error, when no folder was
    // made.
    bool start(int argc, char* argv[], quint64 uid)
    {
        core.setMyUid(uid);
        if (argc > 1)
            courses = QString::fromLocal8Bit(argv[1]).toInt();
        if (argc > 2)
            lessons = QString::fromLocal8Bit(argv[2]).toInt();
        if (argc > 3)
            runs = std::max(1, QString::fromLocal8Bit(argv[3]).toInt());
        if (!StoreTest::useFreshFolder(dir)) {
            std::fprintf(stderr, "cannot make a temporary folder\n");
            return false;
        }
        EngineTest::logWarningsOnly();
        json = SimulatedData::generate(1, courses, lessons);
        json.insert(QStringLiteral("snapshotFragmentCourses"), 20);
        return true;
    }

    // Every line formatted as a client's log file has it, info lines written to a sink so that
    // the logger is timed and the terminal is not; warnings and worse to standard error.
    static void logInfoToSink()
    {
        // Qt's own default pattern: the category, when there is one, and the message.
        qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
        static FILE* sink = std::fopen("/dev/null", "w");
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit();
            std::fprintf(type == QtInfoMsg || type == QtDebugMsg ? sink : stderr, "%s\n", line.constData());
        });
    }
};
