#pragma once

#include <QTest>

// What an engine test against the simulated service starts from, and how it ends.

#include "CourseEngineTestAccess.h"
#include "EngineTestSupport.h"
#include "SimulatedService.h"
#include "StoreTestSupport.h"

#include <CourseEngine.h>

#include <OrvCoreEngine/CoreEngine.h>

#include <QTemporaryDir>

#include <limits>
#include <memory>

namespace EngineTest {

struct ServiceFixture
{
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<OrvEngine::CoreEngine> core;
    std::unique_ptr<SimulatedService> service;

    // A fresh data folder, the core engine with the signed-in user, the service installed; false
    // when no folder could be made.
    bool setUp(quint64 uid)
    {
        if (!StoreTest::useFreshFolder(dir))
            return false;
        core = std::make_unique<OrvEngine::CoreEngine>();
        core->setMyUid(uid);
        service = std::make_unique<SimulatedService>();
        service->install();
        return true;
    }

    // The engine goes first: nothing of it may reach the service or the folder once they are gone.
    void tearDown()
    {
        OrvEngine::CourseEngine::release();
        service.reset();
        core.reset();
        dir.reset();
    }

    // The engine initialised for uid, its store open.
    void initEngine(quint64 uid)
    {
        OrvEngine::CourseEngine::instance()->init(uid);
        drainEngineThread();
    }

    // The engine initialised and synchronised with the data loaded; the requests sent until then
    // are forgotten. False when the snapshot did not complete within timeoutMs.
    bool startEngine(quint64 uid, int timeoutMs = 10000)
    {
        OrvEngine::CourseEngine::instance()->init(uid);
        const SyncOutcome outcome = syncSnapshot(std::numeric_limits<int>::max(), timeoutMs);
        // What the engine sends as it settles after the snapshot is not the test's.
        const bool settled =
            QTest::qWaitFor([] { return !CourseEngineTestAccess::isSettling(engine()); }, timeoutMs);
        const bool delivered = service->waitUntilDelivered();
        drainEngineThread();
        service->clearSentRequests();
        return outcome.completed && settled && delivered;
    }

    // Handled by the engine: everything the service delivered so far.
    bool settle()
    {
        const bool delivered = service->waitUntilDelivered();
        drainEngineThread();
        return delivered;
    }
};

} // namespace EngineTest
