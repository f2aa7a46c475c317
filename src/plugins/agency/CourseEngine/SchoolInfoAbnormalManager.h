#pragma once

#include "CourseEngineGlobal.h"

#include <QColor>
#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <mutex>
#include <tuple>
#include <unordered_map>

class QTimer;

// Decides when the client shows or hides a school's warning strip (service stopped, storage
// nearly full or full) and remembers, per user and school, the last state and when the user closed
// the strip, in "schoolInfoAbnormal.data" of the server's data folder.
//
// Lives in the thread of the first instance() call, which must run an event loop; the client's
// triggers come from that thread. The engine's news of changed schools reaches it queued.
class COURSEENGINE_EXPORT SchoolInfoAbnormalManager : public QObject
{
    Q_OBJECT

public:
    // The triggerFrom values, carried into showSchoolInfoAbnormalPopup as they came. The manager
    // tells only the groups apart; which event the client gives which value of a group is its own.
    enum TriggerFrom : int
    {
        // The manager's own: the school record changed.
        SchoolInfoChangedTrigger = 0,
        // A tab was switched to: a closed strip shows again only once the closing interval is over.
        SwitchTabTrigger = 1,
        SwitchTabTrigger2 = 2,
        // A web page or a recording was opened: the close time is cleared first.
        WebAndRecordTrigger = 3,
        WebAndRecordTrigger2 = 4,
        // As the other two, but at most once per 200 ms.
        ThrottledWebAndRecordTrigger = 5,
    };

    static SchoolInfoAbnormalManager& instance();

    // triggerFrom: a TriggerFrom value (0 to 5); other values are ignored.
    void updateSchoolAbnormalInfo(quint64 schoolId, int triggerFrom, bool isPlayAnimation);
    // The user closed the strip at closeTime (server seconds).
    void updateClosePopupWidgetTime(quint64 schoolId, uint closeTime);
    // (storageWellFullStatus, storageAlreadyFullStatus, serviceVersion); canceled when the web
    // service does not answer.
    QFuture<std::tuple<int, int, int>> requestStorageReminderIndex(quint64 schoolId);

signals:
    void hideSchoolInfoAbnormalPopup(qulonglong schoolId);
    void showSchoolInfoAbnormalPopup(qulonglong schoolId, int triggerFrom, int serviceVersion,
                                     QString teacherTipText, QString clickableText, QString studentTipText,
                                     QString warningIconPath, QColor borderColor, QColor backgroupColor,
                                     QColor startColor, bool isPlayAnimation = false);

protected:
    explicit SchoolInfoAbnormalManager(QObject* parent = nullptr);
    ~SchoolInfoAbnormalManager() override;

    // Writes the whole map; the writers call it holding m_mutex, the destructor without it.
    void sync();

private:
    struct AbnormalInfo
    {
        int32_t abnormalState = 0;
        uint32_t closePopupTime = 0;

        template <class Archive>
        void serialize(Archive& archive);
    };

    Q_INVOKABLE void onSchoolInfoChanged(quint64 schoolId);
    Q_INVOKABLE void onDelayProcessSchoolInfoChanged();

    void init();
    void loadData();
    bool isShowAbnormalInfoPopup(quint64 schoolId);
    void processSchoolInfoChanged(quint64 schoolId, int triggerFrom);
    void processSwitchTabTrigger(quint64 schoolId, int triggerFrom);
    void processWebAndRecordTrigger(quint64 schoolId, int triggerFrom, bool isPlayAnimation);
    void processAbnormal(quint64 schoolId, int triggerFrom, int abnormalState, bool clearCloseTime,
                         bool isPlayAnimation);
    void setSchoolAbnormalState(quint64 schoolId, int abnormalState, bool clearCloseTime);
    int getSchoolAbnormalState(quint64 schoolId);
    void updateSchoolAbnormalInfoPopup(quint64 schoolId, int triggerFrom, int popupKind, int serviceVersion,
                                       bool isPlayAnimation);
    // The school's state as its record and storage give it; canceled without a record.
    QFuture<int> requestSchoolInfo(quint64 schoolId);

    // The map alone, in the state file's layout.
    template <class Archive>
    void serialize(Archive& archive);

    // Guards m_abnormalInfos; not recursive, so sync() never takes it.
    std::mutex m_mutex;
    // User id to school id to what is remembered; only the signed-in user's entry is used, every
    // user's is kept and saved.
    std::unordered_map<quint64, std::unordered_map<quint64, AbnormalInfo>> m_abnormalInfos;
    // Seconds a closed strip stays closed for the tab triggers.
    int m_closeInterval = 172800;
    // Running for 200 ms after a ThrottledWebAndRecordTrigger.
    QTimer* m_throttleTimer = nullptr;
    // Gathers the changes of one second.
    QTimer* m_delayTimer = nullptr;
    QSet<quint64> m_changedSchools;
};
