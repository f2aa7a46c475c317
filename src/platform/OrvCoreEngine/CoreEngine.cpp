#include "CoreEngine.h"

#include <OrvBase/OrvHttpManager.h>

#include <QDebug>
#include <QMutexLocker>

#include <atomic>
#include <cmath>

namespace OrvEngine {

namespace {
std::atomic<CoreEngine*> s_instance{nullptr};

// Floor, so that a time before the epoch does not round towards it.
qint64 wholeSeconds(qint64 msecs)
{
    return msecs >= 0 ? msecs / 1000 : -((-msecs + 999) / 1000);
}
} // namespace

CoreEngine::CoreEngine(QObject* parent)
    : QObject(parent)
{
    CoreEngine* none = nullptr;
    s_instance.compare_exchange_strong(none, this);
    // The base library's posts go to the web address of whichever core engine is installed.
    OrvHttpManager::setWebBaseUrlSource([] {
        CoreEngine* engine = CoreEngine::instance();
        return engine ? engine->webBaseUrl() : QString();
    });
}

CoreEngine::~CoreEngine()
{
    CoreEngine* self = this;
    s_instance.compare_exchange_strong(self, nullptr);
}

CoreEngine* CoreEngine::instance()
{
    return s_instance.load();
}

void CoreEngine::setInstance(CoreEngine* engine)
{
    s_instance.store(engine);
}

QString CoreEngine::webBaseUrl() const
{
    QMutexLocker locker(&m_mutex);
    return m_webBaseUrl;
}

bool CoreEngine::isBreakdown() const
{
    QMutexLocker locker(&m_mutex);
    return m_breakdown;
}

quint64 CoreEngine::myUid() const
{
    QMutexLocker locker(&m_mutex);
    return m_myUid;
}

qint64 CoreEngine::serverMSecsLocked() const
{
    if (!m_clockSet)
        return QDateTime::currentMSecsSinceEpoch();
    const double elapsed = double(m_anchor.nsecsElapsed()) / 1e6 * m_rate;
    return m_baseMSecs + qint64(std::floor(elapsed));
}

qint64 CoreEngine::serverTime() const
{
    QMutexLocker locker(&m_mutex);
    return wholeSeconds(serverMSecsLocked());
}

QDateTime CoreEngine::serverDateTime() const
{
    qint64 msecs;
    {
        QMutexLocker locker(&m_mutex);
        msecs = serverMSecsLocked();
    }
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

void CoreEngine::reportDiagnostic(const QString& module, const QString& kind, const QString& text)
{
    {
        QMutexLocker locker(&m_mutex);
        m_reports.append({module, kind, text});
    }
    qInfo() << "diagnostic report" << module << kind << text;
    emit diagnosticReported(module, kind, text);
}

bool CoreEngine::isSnapshotDisabled() const
{
    QMutexLocker locker(&m_mutex);
    return m_snapshotDisabled;
}

bool CoreEngine::isDomestic() const
{
    QMutexLocker locker(&m_mutex);
    return m_domestic;
}

void CoreEngine::setWebBaseUrl(const QString& url)
{
    QMutexLocker locker(&m_mutex);
    m_webBaseUrl = url;
}

void CoreEngine::setBreakdown(bool broken)
{
    QMutexLocker locker(&m_mutex);
    m_breakdown = broken;
}

void CoreEngine::setMyUid(quint64 uid)
{
    QMutexLocker locker(&m_mutex);
    m_myUid = uid;
}

void CoreEngine::setSnapshotDisabled(bool disabled)
{
    QMutexLocker locker(&m_mutex);
    m_snapshotDisabled = disabled;
}

void CoreEngine::setDomestic(bool domestic)
{
    QMutexLocker locker(&m_mutex);
    m_domestic = domestic;
}

void CoreEngine::setServerTime(qint64 secs)
{
    qint64 delta;
    {
        QMutexLocker locker(&m_mutex);
        // In whole seconds as serverTime() reads them, so that delta is the jump a reader sees.
        delta = secs - wholeSeconds(serverMSecsLocked());
        m_baseMSecs = secs * 1000;
        m_anchor.start();
        m_clockSet = true;
    }
    emit signalServerTimeChanged(uint(secs), delta, TimeSet);
}

void CoreEngine::advanceServerTime(qint64 secs)
{
    QMutexLocker locker(&m_mutex);
    m_baseMSecs = serverMSecsLocked() + secs * 1000;
    m_anchor.start();
    m_clockSet = true;
}

void CoreEngine::setClockRate(double rate)
{
    if (!(rate >= 0.0) || !std::isfinite(rate)) {
        qWarning() << "clock rate refused" << rate;
        return;
    }
    QMutexLocker locker(&m_mutex);
    m_baseMSecs = serverMSecsLocked();
    m_anchor.start();
    m_clockSet = true;
    m_rate = rate;
}

double CoreEngine::clockRate() const
{
    QMutexLocker locker(&m_mutex);
    return m_rate;
}

QVector<CoreEngine::DiagnosticReport> CoreEngine::diagnosticReports() const
{
    QMutexLocker locker(&m_mutex);
    return m_reports;
}

void CoreEngine::clearDiagnosticReports()
{
    QMutexLocker locker(&m_mutex);
    m_reports.clear();
}

} // namespace OrvEngine
