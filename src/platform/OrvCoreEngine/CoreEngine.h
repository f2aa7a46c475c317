#pragma once

#include <OrvCoreEngine/OrvCoreEngineGlobal.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

namespace OrvEngine {

// The client's core engine as the course engine sees it: server time, web base address,
// connection state, signed-in user and diagnostic reports.
//
// Every value can be set from any thread and is read on several (client, engine and pool
// threads); each accessor takes the object's lock for the moment it reads.
class ORVCOREENGINE_EXPORT CoreEngine : public QObject
{
    Q_OBJECT

public:
    struct DiagnosticReport
    {
        QString module;
        QString kind;
        QString text;
    };

    // Why the server time changed, the third argument of signalServerTimeChanged.
    enum TimeChangeReason
    {
        TimeSet = 0,
    };

    // Installs itself as the instance when none is installed.
    explicit CoreEngine(QObject* parent = nullptr);
    // Uninstalls itself when it is the instance.
    ~CoreEngine() override;

    // Null until an engine is installed.
    static CoreEngine* instance();
    static void setInstance(CoreEngine* engine);

    virtual QString webBaseUrl() const;
    // True while the connection to the service is broken.
    virtual bool isBreakdown() const;
    virtual quint64 myUid() const;
    // The service's time in seconds since the epoch.
    virtual qint64 serverTime() const;
    // The service's time as a local date-time, to the millisecond.
    virtual QDateTime serverDateTime() const;
    // Records the report and logs it; nothing is read back by the engine.
    virtual void reportDiagnostic(const QString& module, const QString& kind, const QString& text);
    virtual bool isSnapshotDisabled() const;
    // True for the domestic service, false for the overseas one.
    virtual bool isDomestic() const;

    void setWebBaseUrl(const QString& url);
    void setBreakdown(bool broken);
    void setMyUid(quint64 uid);
    void setSnapshotDisabled(bool disabled);
    void setDomestic(bool domestic);

    // The clock jumps to secs and runs on from there at the current rate; emits
    // signalServerTimeChanged with the jump. Until the first call (or setClockRate) the server
    // time is the system time.
    void setServerTime(qint64 secs);
    // The clock moves on by secs as if that much server time had passed: no jump, so nothing is
    // emitted. Lets a test step a stopped clock (rate 0) from one due time to the next.
    void advanceServerTime(qint64 secs);
    // Server seconds per real second; the clock does not jump when the rate changes.
    void setClockRate(double rate);
    double clockRate() const;

    QVector<DiagnosticReport> diagnosticReports() const;
    void clearDiagnosticReports();

signals:
    // serverTime is the new time in seconds, delta the jump in seconds (new minus old).
    void signalServerTimeChanged(uint serverTime, qint64 delta, int reason);
    // Emitted on the reporting thread, after the report is recorded.
    void diagnosticReported(const QString& module, const QString& kind, const QString& text);

private:
    // Caller holds m_mutex.
    qint64 serverMSecsLocked() const;

    mutable QMutex m_mutex;
    QString m_webBaseUrl;
    quint64 m_myUid = 0;
    bool m_breakdown = false;
    bool m_snapshotDisabled = false;
    bool m_domestic = true;

    // Once set, the server time is m_baseMSecs plus the real time since m_anchor times m_rate.
    bool m_clockSet = false;
    qint64 m_baseMSecs = 0;
    QElapsedTimer m_anchor;
    double m_rate = 1.0;

    QVector<DiagnosticReport> m_reports;
};

} // namespace OrvEngine
