/*
 * Turns a school's service status and storage level into one abnormal state and signals when its
 * warning strip should be shown or hidden. Record changes, tab switches and web or recording
 * triggers enter through updateSchoolAbnormalInfo; each path fetches the school record, and a
 * state other than Normal goes on to processAbnormal, which stores it, asks the web service for
 * the reminder and then emits the strip's texts and colours. The states and close times live in
 * one map per user, guarded by a mutex, loaded at construction and rewritten to disk after
 * updates. Answers arrive asynchronously, so a strip appears some time after its trigger.
 */
#include "SchoolInfoAbnormalManager.h"
#include "CourseLogging.h"

#include "CourseUtilities.h"
#include "SchoolInfoSource.h"

#include <OrvBase/OrvBaseUtils.h>
#include <OrvBase/OrvHttpManager.h>
#include <OrvBase/OrvNetworkTask.h>
#include <OrvBase/OrvSettings.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvCoreEngine/StateStore.h>
#include <OrvUtils/AsyncFuture.h>

#include <cereal/archives/binary.hpp>
#include <cereal/cereal.hpp>

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

using OrvEngine::CoreEngine;
using OrvEngine::SchoolInfo;

namespace {

// AbnormalInfo::abnormalState values.
namespace AbnormalState {
// These values are written to the state file as they are, so renumbering them would change the
// meaning of files already saved.
constexpr int Normal = 0;
constexpr int ServiceStopped = 1;
constexpr int StorageWillFull = 2;
constexpr int StorageFull = 3;
} // namespace AbnormalState

// The popup kinds the storage reminder chooses among.
namespace PopupKind {
// Numbered apart from AbnormalState: a nearly full storage is state 2 but popup kind 2 or 4, so
// the two must not be mixed.
constexpr int ServiceStopped = 1;
constexpr int StorageWillFullUpgrade = 2;
constexpr int StorageFullUpgrade = 3;
constexpr int StorageWillFull = 4;
constexpr int StorageFull = 5;
} // namespace PopupKind

// SchoolInfo::status of a school whose service is stopped.
constexpr int kServiceStoppedStatus = 255;
// StateStore::getSchoolStorageState values.
constexpr int kStorageWillFull = 1;
constexpr int kStorageFull = 2;

// Both timers take milliseconds, while the close interval below is in seconds.
constexpr int kThrottleMSecs = 200;
constexpr int kDelayMSecs = 1000;
// 172800 s is 48 hours; it applies when the setting is absent.
constexpr int kDefaultCloseInterval = 172800;
// Counts above this in the state file are refused: the file is damaged.
constexpr cereal::size_type kMaxFileEntries = 100000;

const char* const kCloseIntervalKey = "SchoolInfoAbnormalInterval";
const char* const kStorageReminderPath = "/coreapi/app/getStorageReminderMsg";

// The order of the tests is the priority: a stopped service hides any storage warning. For
// example, status 255 with storage state 2 gives ServiceStopped, status 0 with 2 gives
// StorageFull, and status 0 with 0 gives Normal.
int abnormalStateOf(int status, int storageState)
{
    if (status == kServiceStoppedStatus)
        return AbnormalState::ServiceStopped;
    if (storageState == kStorageWillFull)
        return AbnormalState::StorageWillFull;
    if (storageState == kStorageFull)
        return AbnormalState::StorageFull;
    return AbnormalState::Normal;
}

// A failed answer comes back as a record made from empty data, which names no school (or another
// one): it says nothing of the requested school's state.
bool isRecordOf(const QSharedPointer<SchoolInfo>& school, quint64 schoolId)
{
    return school && school->schoolId == schoolId;
}

// The storage level comes from the state store and not from the school record, so it is read when
// the record's answer is handled, not when the request is sent.
int storageStateOf(quint64 schoolId)
{
    return OrvEngine::StateStore::instance()->getSchoolStorageState(schoolId);
}

QString stateFilePath()
{
    return QStringLiteral("%1/schoolInfoAbnormal.data").arg(OrvBaseUtils::getServer2path());
}

// Goes through UTF-16 so that a folder name with non-ASCII characters survives on Windows, where a
// narrow string would be read in the local code page.
std::filesystem::path nativePath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Filled by position in the two functions below, so the order of the fields matters. A default one
// holds invalid colours and an empty icon path.
struct PopupColours
{
    QColor border;
    QColor background;
    QColor start;
    QString icon;
};

// Used for a stopped service and for full storage. The border's fourth value is its alpha: 178 of
// 255 is about 70 percent opaque.
PopupColours redColours()
{
    return {QColor(255, 204, 199, 178), QColor(QStringLiteral("#FFF2F0")), QColor(QStringLiteral("#FFE4E0")),
            QStringLiteral(":/im/images/common/warning_red.svg")};
}

PopupColours yellowColours()
{
    return {QColor(255, 218, 143, 178), QColor(QStringLiteral("#FFF7E6")), QColor(QStringLiteral("#FFF1D6")),
            QStringLiteral(":/im/images/common/warning_yellow.svg")};
}

// The arrow is added here, outside the translated text. Only the two upgrade kinds use this; the
// others leave the clickable text empty.
QString upgradeText()
{
    return OrvEngine::trId("ID_Commercial_Upgrade") + QStringLiteral(" >");
}

// Reads a count and checks it before the caller loops on it, so a damaged file cannot drive a huge
// loop. 100000 is accepted, 100001 throws.
template <class Archive>
cereal::size_type loadCount(Archive& archive)
{
    cereal::size_type count = 0;
    archive(cereal::make_size_tag(count));
    // Not a cereal::Exception: a refused count deletes the file, a short read keeps it.
    if (count > kMaxFileEntries)
        throw std::runtime_error("data is too big");
    return count;
}

} // namespace

// The field order is the file's layout and no version is stored with it, so reordering or adding a
// field makes existing files read wrongly.
template <class Archive>
void SchoolInfoAbnormalManager::AbnormalInfo::serialize(Archive& archive)
{
    archive(abnormalState, closePopupTime);
}

// One template serves both directions, so reading and writing must be changed together. The layout
// is a user count, then for each user the id, a school count and the schools. With cereal's
// default 8-byte counts, one user with one school takes 8 + 8 + 8 + 8 + 4 + 4 = 40 bytes.
template <class Archive>
void SchoolInfoAbnormalManager::serialize(Archive& archive)
{
    using Schools = std::unordered_map<quint64, AbnormalInfo>;
    if constexpr (Archive::is_loading::value) {
        // Read before the map is cleared, so a refused or unreadable first count leaves the map as
        // it was.
        const cereal::size_type userCount = loadCount(archive);
        m_abnormalInfos.clear();
        for (cereal::size_type i = 0; i < userCount; ++i) {
            quint64 uid = 0;
            archive(uid);
            const cereal::size_type schoolCount = loadCount(archive);
            Schools schools;
            for (cereal::size_type j = 0; j < schoolCount; ++j) {
                quint64 schoolId = 0;
                AbnormalInfo info;
                archive(schoolId, info);
                // emplace does not overwrite: if a school id occurs twice, the first entry stays.
                schools.emplace(schoolId, info);
            }
            // Only once complete: a user cut short by the end of the file is not kept.
            m_abnormalInfos.emplace(uid, std::move(schools));
        }
    } else {
        archive(cereal::make_size_tag(static_cast<cereal::size_type>(m_abnormalInfos.size())));
        for (auto& [uid, schools] : m_abnormalInfos) {
            archive(uid, cereal::make_size_tag(static_cast<cereal::size_type>(schools.size())));
            for (auto& [schoolId, info] : schools)
                archive(schoolId, info);
        }
    }
}

// The object is static and has no parent, because a parent QObject would try to delete it. Its
// destructor runs at program exit and saves the map a last time.
SchoolInfoAbnormalManager& SchoolInfoAbnormalManager::instance()
{
    static SchoolInfoAbnormalManager manager(nullptr);
    return manager;
}

SchoolInfoAbnormalManager::SchoolInfoAbnormalManager(QObject* parent)
    : QObject(parent)
{
    init();
}

SchoolInfoAbnormalManager::~SchoolInfoAbnormalManager()
{
    sync();
}

// The stored states are loaded before the change signal is connected, so the first announced
// change is already compared with what was remembered in the last run.
void SchoolInfoAbnormalManager::init()
{
    loadData();

    // No slot is connected to this timer; updateSchoolAbnormalInfo only asks whether it is still
    // running.
    m_throttleTimer = new QTimer(this);
    m_throttleTimer->setSingleShot(true);
    m_throttleTimer->setInterval(kThrottleMSecs);

    m_delayTimer = new QTimer(this);
    m_delayTimer->setSingleShot(true);
    m_delayTimer->setInterval(kDelayMSecs);
    connect(m_delayTimer, &QTimer::timeout, this,
            &SchoolInfoAbnormalManager::onDelayProcessSchoolInfoChanged);

    OrvEngine::SchoolInfoSource::current()->connectSchoolInfoChanged(
        this, [this](quint64 schoolId) { onSchoolInfoChanged(schoolId); });
}

// Runs from the constructor, before other code can reach the map, and so takes no lock. A missing
// file is normal on a first run and leaves the map empty.
void SchoolInfoAbnormalManager::loadData()
{
    m_closeInterval =
        OrvSettings::instance(QString())->getSetting(kCloseIntervalKey, kDefaultCloseInterval).toInt();

    const QString path = stateFilePath();
    if (!QFileInfo::exists(path)) {
        qCInfo(OrvEngine::lcWarnings) << "file not exists";
        return;
    }
    std::ifstream stream(nativePath(path), std::ios::binary);
    // A file that is too short or cannot be opened ends in a cereal::Exception and stays on disk,
    // with the users read in full kept in the map. Other exceptions, such as a refused count,
    // remove the file.
    try {
        cereal::BinaryInputArchive archive(stream);
        serialize(archive);
    } catch (const cereal::Exception& e) {
        qCInfo(OrvEngine::lcWarnings).nospace() << "SchoolInfoAbnormalManager catch exception: " << e.what();
    } catch (...) {
        qCInfo(OrvEngine::lcWarnings).noquote()
            << "SchoolInfoAbnormalManager catch exception, remove it:" << path;
        // Closed first because Windows does not remove a file that is still open here.
        stream.close();
        QFile::remove(path);
    }
}

void SchoolInfoAbnormalManager::sync()
{
    // The whole map is serialized in memory first, so a failure there returns before the file is
    // touched.
    std::ostringstream bytes;
    try {
        cereal::BinaryOutputArchive archive(bytes);
        serialize(archive);
    } catch (const cereal::Exception& e) {
        qCInfo(OrvEngine::lcWarnings).nospace()
            << "SchoolInfoAbnormalManager sync catch exception: " << e.what();
        return;
    } catch (...) {
        return;
    }
    // Written beside the file and renamed over it, so an interrupted write leaves the last
    // complete file in place.
    const std::string data = bytes.str();
    QSaveFile file(stateFilePath());
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(data.data(), qint64(data.size())) != qint64(data.size()) || !file.commit()) {
        qCInfo(OrvEngine::lcWarnings).nospace().noquote()
            << "SchoolInfoAbnormalManager sync catch exception: " << file.errorString();
    }
}

// Collects ids for one second. Changes at 0 ms and 900 ms are both handled at about 1000 ms, and a
// school announced twice in that time is in the set once and requested once.
void SchoolInfoAbnormalManager::onSchoolInfoChanged(quint64 schoolId)
{
    m_changedSchools.insert(schoolId);
    // The first change of a burst sets the window; later ones join it.
    if (!m_delayTimer->isActive())
        m_delayTimer->start();
}

// Handles the window's schools one by one; each gets its own request, and their answers may come
// back in any order.
void SchoolInfoAbnormalManager::onDelayProcessSchoolInfoChanged()
{
    // Taken out first: a school changed while these run waits for the next window.
    const QSet<quint64> schools = std::exchange(m_changedSchools, {});
    for (const quint64 schoolId : schools)
        updateSchoolAbnormalInfo(schoolId, SchoolInfoChangedTrigger, false);
}

// Sorts the triggers into three paths. isPlayAnimation is used only by the web and recording path;
// the other two always animate.
void SchoolInfoAbnormalManager::updateSchoolAbnormalInfo(quint64 schoolId, int triggerFrom,
                                                         bool isPlayAnimation)
{
    if (triggerFrom == ThrottledWebAndRecordTrigger) {
        // A call inside the window is dropped and does not extend it: of calls at 0, 150 and 250
        // ms, the first and third run. The window is shared by all schools, so a call for another
        // school is dropped too.
        if (m_throttleTimer->isActive())
            return;
        m_throttleTimer->start();
    }

    if (triggerFrom == SchoolInfoChangedTrigger)
        processSchoolInfoChanged(schoolId, triggerFrom);
    else if (triggerFrom >= SwitchTabTrigger && triggerFrom <= SwitchTabTrigger2)
        processSwitchTabTrigger(schoolId, triggerFrom);
    else if (triggerFrom >= WebAndRecordTrigger && triggerFrom <= ThrottledWebAndRecordTrigger)
        processWebAndRecordTrigger(schoolId, triggerFrom, isPlayAnimation);
}

// Acts only when the state differs from the remembered one, so record changes that do not touch it
// leave a strip closed by the user alone.
void SchoolInfoAbnormalManager::processSchoolInfoChanged(quint64 schoolId, int triggerFrom)
{
    const auto handleChangedSchoolInfo = [this, schoolId,
                                          triggerFrom](const QSharedPointer<SchoolInfo>& school) {
        if (!isRecordOf(school, schoolId))
            return;
        const int storageState = storageStateOf(schoolId);
        const int abnormalState = abnormalStateOf(school->status, storageState);
        // An unknown school counts as Normal, so a healthy school seen for the first time emits
        // nothing.
        if (abnormalState == getSchoolAbnormalState(schoolId))
            return;
        if (abnormalState == AbnormalState::Normal) {
            // The close time is cleared with the state, so that a later warning is not held back
            // on a tab switch by a strip closed during the earlier one.
            setSchoolAbnormalState(schoolId, AbnormalState::Normal, true);
            emit hideSchoolInfoAbnormalPopup(schoolId);
            return;
        }
        qCInfo(OrvEngine::lcWarnings) << "SchoolInfoChanged, schoolId:" << schoolId
                                      << "triggerFrom:" << triggerFrom << "abnormalState:" << abnormalState
                                      << "serviceState:" << school->status << "storageState:" << storageState;
        // A new warning shows even within the close interval. The close time is kept, so later tab
        // switches are still measured against it.
        processAbnormal(schoolId, triggerFrom, abnormalState, false, true);
    };
    AsyncFuture::observe(OrvEngine::SchoolInfoSource::current()->requestSchoolInfo(schoolId))
        .context(this, handleChangedSchoolInfo);
}

// True when the strip may show on a tab switch. Closed at 1000000 with an interval of 172800, it
// stays hidden at 1172799 and may show from 1172800 on.
bool SchoolInfoAbnormalManager::isShowAbnormalInfoPopup(quint64 schoolId)
{
    CoreEngine* core = CoreEngine::instance();
    if (!core)
        return true;
    const quint64 uid = core->myUid();
    const qint64 now = core->serverTime();
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto user = m_abnormalInfos.find(uid);
    if (user == m_abnormalInfos.end())
        return true;
    // For a school not yet remembered this adds an entry with state Normal and close time 0, which
    // puts the closing far in the past, so the strip may show.
    const AbnormalInfo& info = user->second[schoolId];
    // Computed in signed 64 bits, so a server time earlier than the close time gives a negative
    // difference, which counts as still closed, and does not wrap around.
    return !(now - qint64(info.closePopupTime) < m_closeInterval);
}

// The close interval is checked before anything is requested, so a recently closed strip costs no
// network call. Unlike a record change, a state equal to the remembered one is shown again, and
// Normal hides the strip without changing what is remembered.
void SchoolInfoAbnormalManager::processSwitchTabTrigger(quint64 schoolId, int triggerFrom)
{
    if (!isShowAbnormalInfoPopup(schoolId)) {
        emit hideSchoolInfoAbnormalPopup(schoolId);
        return;
    }
    const auto handleSwitchTabState = [this, schoolId, triggerFrom](int abnormalState) {
        if (abnormalState == AbnormalState::Normal) {
            emit hideSchoolInfoAbnormalPopup(schoolId);
            return;
        }
        qCInfo(OrvEngine::lcWarnings) << "processSwitchTabTrigger, schoolId:" << schoolId
                                      << "triggerFrom:" << triggerFrom << "abnormalState:" << abnormalState;
        processAbnormal(schoolId, triggerFrom, abnormalState, false, true);
    };
    AsyncFuture::observe(requestSchoolInfo(schoolId)).context(this, handleSwitchTabState);
}

// The close time is cleared and saved before the request goes out, so it stays cleared even if no
// record comes back.
void SchoolInfoAbnormalManager::processWebAndRecordTrigger(quint64 schoolId, int triggerFrom,
                                                           bool isPlayAnimation)
{
    // A web page or a recording shows the strip again, however recently it was closed.
    updateClosePopupWidgetTime(schoolId, 0);
    const auto handleWebAndRecordState = [this, schoolId, triggerFrom, isPlayAnimation](int abnormalState) {
        if (abnormalState == AbnormalState::Normal) {
            emit hideSchoolInfoAbnormalPopup(schoolId);
            return;
        }
        qCInfo(OrvEngine::lcWarnings) << "processWebAndRecordTrigger, schoolId:" << schoolId
                                      << "triggerFrom:" << triggerFrom << "abnormalState:" << abnormalState;
        processAbnormal(schoolId, triggerFrom, abnormalState, false, isPlayAnimation);
    };
    AsyncFuture::observe(requestSchoolInfo(schoolId)).context(this, handleWebAndRecordState);
}

// Gives the state to the tab and web paths. Their callbacks run only on a completed future, so
// without a matching record the strip stays as it is.
QFuture<int> SchoolInfoAbnormalManager::requestSchoolInfo(quint64 schoolId)
{
    const auto result = AsyncFuture::deferred<int>();
    // Without a record the deferred goes unsettled with this callback, and its future is canceled.
    const auto resolveAbnormalState = [result, schoolId](const QSharedPointer<SchoolInfo>& school) {
        if (isRecordOf(school, schoolId))
            result.complete(abnormalStateOf(school->status, storageStateOf(schoolId)));
    };
    AsyncFuture::observe(OrvEngine::SchoolInfoSource::current()->requestSchoolInfo(schoolId))
        .context(this, resolveAbnormalState);
    return result.future();
}

// Stores the state, then lets the reminder choose the popup kind. The strip is shown only once the
// reminder has arrived, even for a stopped service, because serviceVersion comes with it.
void SchoolInfoAbnormalManager::processAbnormal(quint64 schoolId, int triggerFrom, int abnormalState,
                                                bool clearCloseTime, bool isPlayAnimation)
{
    // Stored before the reminder is asked for: a failed reminder does not make a later equal
    // state show again.
    setSchoolAbnormalState(schoolId, abnormalState, clearCloseTime);
    const auto showReminderPopup = [this, abnormalState, schoolId, triggerFrom,
                                    isPlayAnimation](const std::tuple<int, int, int>& reminder) {
        const auto& [storageWellFullStatus, storageAlreadyFullStatus, serviceVersion] = reminder;
        // With a reminder of (4, 5, 1), state StorageWillFull gives kind 4, StorageFull gives 5,
        // and ServiceStopped gives 1 whatever the reminder says.
        int popupKind = storageAlreadyFullStatus;
        if (abnormalState == AbnormalState::ServiceStopped)
            popupKind = PopupKind::ServiceStopped;
        else if (abnormalState == AbnormalState::StorageWillFull)
            popupKind = storageWellFullStatus;
        updateSchoolAbnormalInfoPopup(schoolId, triggerFrom, popupKind, serviceVersion, isPlayAnimation);
    };
    AsyncFuture::observe(requestStorageReminderIndex(schoolId)).context(this, showReminderPopup);
}

// A school seen for the first time starts with close time 0. For a known one the close time
// survives unless clearCloseTime is set.
void SchoolInfoAbnormalManager::setSchoolAbnormalState(quint64 schoolId, int abnormalState,
                                                       bool clearCloseTime)
{
    CoreEngine* core = CoreEngine::instance();
    const quint64 uid = core ? core->myUid() : 0;
    std::lock_guard<std::mutex> locker(m_mutex);
    // Without a core engine there is no signed-in user to remember it for.
    if (core) {
        auto& schools = m_abnormalInfos[uid];
        const auto school = schools.find(schoolId);
        if (school == schools.end()) {
            schools.emplace(schoolId, AbnormalInfo{abnormalState, 0});
        } else {
            school->second.abnormalState = abnormalState;
            if (clearCloseTime)
                school->second.closePopupTime = 0;
        }
    }
    // Called with the mutex still held, so no other writer can change the map while it is being
    // serialized.
    sync();
}

// Without a core engine, a user entry or a school entry the answer is Normal. The mutex is
// released on return, so the caller may go on to setSchoolAbnormalState, which locks it again.
int SchoolInfoAbnormalManager::getSchoolAbnormalState(quint64 schoolId)
{
    CoreEngine* core = CoreEngine::instance();
    if (!core)
        return AbnormalState::Normal;
    const quint64 uid = core->myUid();
    std::lock_guard<std::mutex> locker(m_mutex);
    const auto user = m_abnormalInfos.find(uid);
    if (user == m_abnormalInfos.end())
        return AbnormalState::Normal;
    const auto school = user->second.find(schoolId);
    return school == user->second.end() ? AbnormalState::Normal : school->second.abnormalState;
}

// Changes only a school already remembered; it never adds one. A closeTime of 0 means not closed,
// which is how the web and recording path reopens the strip.
void SchoolInfoAbnormalManager::updateClosePopupWidgetTime(quint64 schoolId, uint closeTime)
{
    CoreEngine* core = CoreEngine::instance();
    const quint64 uid = core ? core->myUid() : 0;
    std::lock_guard<std::mutex> locker(m_mutex);
    // Without a core engine this yields end(), so no user's entry is touched.
    const auto user = core ? m_abnormalInfos.find(uid) : m_abnormalInfos.end();
    if (user != m_abnormalInfos.end()) {
        const auto school = user->second.find(schoolId);
        if (school != user->second.end())
            school->second.closePopupTime = closeTime;
    }
    sync();
}

QFuture<std::tuple<int, int, int>> SchoolInfoAbnormalManager::requestStorageReminderIndex(quint64 schoolId)
{
    const auto result = AsyncFuture::deferred<std::tuple<int, int, int>>();
    // A failed post or a reply without success leaves the deferred unsettled; it goes with this
    // callback, canceled. A reply without data would otherwise show an empty strip.
    const auto parseStorageReminder = [result](QSharedPointer<ResponsePod> reply) {
        const OrvNetworkResult reminder(std::move(reply));
        const QJsonObject data = reminder.getDataJsonObject();
        if (!reminder.isSuccess() || data.isEmpty())
            return;
        // A missing field counts as 0, which matches no popup kind. Going through QVariant also
        // accepts a number sent as text: "3" gives 3, where QJsonValue::toInt would give 0.
        const auto field = [&data](const char* key) {
            const QString name = QLatin1String(key);
            return data.contains(name) ? data.value(name).toVariant().toInt() : 0;
        };
        result.complete(std::make_tuple(field("storageWellFullStatus"), field("storageAlreadyFullStatus"),
                                        field("serviceVersion")));
    };
    // The id is sent as decimal text, which keeps all 64 bits.
    const QMap<QString, QVariant> form{{QStringLiteral("SID"), QString::number(schoolId)}};
    OrvHttpManager::noSetHeaderCommonPost(QLatin1String(kStorageReminderPath), form,
                                          QSharedPointer<CommonPostParamPod>::create(0, this),
                                          parseStorageReminder);
    return result.future();
}

// Turns a popup kind into the texts, icon and colours of the strip. What a kind does not set stays
// empty: StorageWillFull, for example, has no student text and nothing to click.
void SchoolInfoAbnormalManager::updateSchoolAbnormalInfoPopup(quint64 schoolId, int triggerFrom,
                                                              int popupKind, int serviceVersion,
                                                              bool isPlayAnimation)
{
    QString teacherTipText;
    QString clickableText;
    QString studentTipText;
    PopupColours colours;
    switch (popupKind) {
    case PopupKind::ServiceStopped: {
        CoreEngine* core = CoreEngine::instance();
        // Without a core engine the domestic text is used.
        const bool domestic = !core || core->isDomestic();
        teacherTipText = OrvEngine::trId(domestic ? "ID_Commercial_ServiceStop_Tip"
                                                  : "ID_Commercial_ServiceStop_OverSeasTip");
        studentTipText = OrvEngine::trId("ID_Commercial_ServiceStop_StudentTip");
        colours = redColours();
        break;
    }
    case PopupKind::StorageWillFullUpgrade:
        teacherTipText = OrvEngine::trId("ID_Commercial_StorageWillFull_Tip1");
        clickableText = upgradeText();
        colours = yellowColours();
        break;
    case PopupKind::StorageFullUpgrade:
        teacherTipText = OrvEngine::trId("ID_Commercial_StorageFulled_Tip1");
        clickableText = upgradeText();
        studentTipText = OrvEngine::trId("ID_Commercial_StorageFulled_StudentTip");
        colours = redColours();
        break;
    case PopupKind::StorageWillFull:
        teacherTipText = OrvEngine::trId("ID_Commercial_StorageWillFull_Tip2");
        colours = yellowColours();
        break;
    case PopupKind::StorageFull:
        teacherTipText = OrvEngine::trId("ID_Commercial_StorageFulled_Tip2");
        studentTipText = OrvEngine::trId("ID_Commercial_StorageFulled_StudentTip");
        colours = redColours();
        break;
    default:
        // Shown empty: the reminder named no warning this client knows.
        break;
    }
    // Emitted with the mutex free, so a directly connected slot may call
    // updateClosePopupWidgetTime without a deadlock.
    emit showSchoolInfoAbnormalPopup(schoolId, triggerFrom, serviceVersion, teacherTipText, clickableText,
                                     studentTipText, colours.icon, colours.border, colours.background,
                                     colours.start, isPlayAnimation);
}
