// Serial numbers of public lessons: their form, the search for what one opens, and the list of a
// lesson's numbers.
#include "CourseEngineImpl.h"
#include "CourseUtilities.h"
#include "ResponseGate.h"

#include <OrvCoreEngine/AvatarManager.h>

#include <QUrl>

#include <algorithm>

namespace OrvEngine {

namespace {

constexpr int kSerialNumberLength = 9;

// The service's answers to a search that found nothing.
constexpr quint32 kSerialNumberInvalid = 0x0404003E;
constexpr quint32 kDatabaseAccessFailed = 9;

// The lower-case letters but b, l and o, which read like 6, 1 and 0, and the digits.
bool isSerialNumberCharacter(QChar c)
{
    const char16_t unit = c.unicode();
    if (unit >= u'0' && unit <= u'9')
        return true;
    return unit >= u'a' && unit <= u'z' && unit != u'b' && unit != u'l' && unit != u'o';
}

const char* searchFailureText(quint32 code)
{
    switch (code) {
    case kSerialNumberInvalid:
        return "ID_CourseEngineImpl_SerialNumberIsInvalid";
    case kDatabaseAccessFailed:
        return "ID_CourseEngineImpl_DatabaseAccessFailed";
    default:
        return "ID_CourseEngineImpl_UnknownError";
    }
}

// The client shows the course's picture next: fetch it unless it is the one already held. Only a
// web address, relative ones resolved against the service's, is asked for.
void fetchCoursePicture(const CourseInfo& course)
{
    const QUrl photo = DataStore::webUrl(course.photoUrl);
    if (photo.isEmpty())
        return;
    const ClusterID cluster(course.courseId, CourseCluster);
    AvatarManager* avatars = AvatarManager::instance();
    if (avatars->getClusterAvatarUrl(cluster) != photo)
        avatars->downloadClusterAvatar(cluster, photo);
}

} // namespace

bool CourseEngineImpl::isSerialNumberLegal(const QString& serialNumber)
{
    return serialNumber.size() == kSerialNumberLength &&
           std::all_of(serialNumber.cbegin(), serialNumber.cend(), isSerialNumberCharacter);
}

LessonSNList
CourseEngineImpl::toLessonSNList(const std::vector<GetClassSNListResponse::SN_Identity_S>& entries)
{
    LessonSNList list;
    // A later entry of an identity replaces the earlier one.
    for (const GetClassSNListResponse::SN_Identity_S& entry : entries)
        list.snList.insert(entry.Identity, QString::fromStdString(entry.SN));
    return list;
}

void CourseEngineImpl::searchPublicCourse(const QString& serialNumber)
{
    if (!isSerialNumberLegal(serialNumber)) {
        emit signalSearchPublicCourseFail(serialNumber, trId("ID_CourseEngineImpl_NumberNotLegal"));
        return;
    }
    GetClassSNInfo request(serialNumber.toStdString(), myUid());
    request.send();
}

int CourseEngineImpl::requestClassSNList(qulonglong schoolId, qulonglong courseId, qulonglong lessonId)
{
    GetClassSNList request(lessonId, courseId, schoolId);
    request.send();
    return 0;
}

bool CourseEngineImpl::responseGetClassSNInfo(QSharedPointer<GetClassSNInfoResponse> response)
{
    if (!response)
        return false;
    // The number as the service read it, also in a failure.
    const QString serialNumber = QString::fromStdString(response->GetSN());
    if (!isResponseOk(*response)) {
        emit signalSearchPublicCourseFail(serialNumber, trId(searchFailureText(response->GetResponseCode())));
        return false;
    }
    PublicCourseSearchResult result;
    result.school = toSchoolInfo(response->GetSchoolInfo());
    result.course = toCourseInfo(response->GetCourseInfo());
    result.lesson = toLessonInfo(response->getRedidOrfo());
    result.serialNumber = serialNumber;
    result.snIdentity = response->GetSNIdentity();
    result.userIdentity = response->GetUserIdentity();
    fetchCoursePicture(result.course);
    emit signalSearchPublicCourseOK(result);
    return true;
}

bool CourseEngineImpl::responseGetClassSNList(QSharedPointer<GetClassSNListResponse> response)
{
    if (!isAccepted(response))
        return false;
    // Neither kept nor announced: the client has no way to receive a lesson's list.
    const LessonSNList serialNumbers = toLessonSNList(response->GetSNList());
    Q_UNUSED(serialNumbers)
    return true;
}

} // namespace OrvEngine
