// Out-of-line members of the message classes, so that their virtual tables live in this library
// only.

#include "ClassroomMessages.h"
#include "ClientMessages.h"
#include "CourseMessages.h"
#include "JointClass.h"
#include "LessonMessages.h"
#include "SchoolMessages.h"
#include "SnapshotMessages.h"
#include "Transport.h"

#include <algorithm>

// Schools

GetSchoolInfo::Request::Request(quint64 schoolId)
    : schoolId(schoolId)
{}
GetSchoolInfo::Request::~Request() = default;
// The name is a string literal, so the pointer stays valid for the whole run and the caller must
// not free it. The overrides below do the same.
const char* GetSchoolInfo::Request::name() const
{
    return "GetSchoolInfo";
}
// Hands the base a newly made request. This class adds no state of its own: request() in the
// header reads the object back through typedRequest<Request>(), so the type made here and the type
// named there must stay the same.
GetSchoolInfo::GetSchoolInfo(quint64 schoolId)
    : RequestMessage(std::make_shared<Request>(schoolId))
{}

// In each initialiser the name outside the parentheses is the member and the one inside is the
// parameter. After std::move(schoolIds) the parameter is empty, so code added to the body must
// read this->schoolIds.
GetBatchSchoolInfo::Request::Request(std::vector<quint64> schoolIds, quint16 option, bool flag)
    : schoolIds(std::move(schoolIds))
    , option(option)
    , flag(flag)
{}
GetBatchSchoolInfo::Request::~Request() = default;
const char* GetBatchSchoolInfo::Request::name() const
{
    return "GetBatchSchoolInfo";
}
// The list is moved on twice from this parameter, into the Request constructor's parameter and
// then into its member. Ids passed as a temporary are therefore never copied, and a named vector
// costs one copy, made when this parameter is built.
GetBatchSchoolInfo::GetBatchSchoolInfo(std::vector<quint64> schoolIds, quint16 option, bool flag)
    : RequestMessage(std::make_shared<Request>(std::move(schoolIds), option, flag))
{}

GetSchoolInfoResponse::~GetSchoolInfoResponse() = default;
GetBatchSchoolInfoResponse::~GetBatchSchoolInfoResponse() = default;
SchoolInfoChangedInformResponse::~SchoolInfoChangedInformResponse() = default;
SchoolStatusChangedResponse::~SchoolStatusChangedResponse() = default;
AppointSchoolAssistantInformResponse::~AppointSchoolAssistantInformResponse() = default;
CancelSchoolAssistantInformResponse::~CancelSchoolAssistantInformResponse() = default;
GetSchoolAssistantServiceListResponse::~GetSchoolAssistantServiceListResponse() = default;

// Courses

GetCourseInfo::Request::Request(quint64 schoolId, quint64 courseId)
    : schoolId(schoolId)
    , courseId(courseId)
{}
GetCourseInfo::Request::~Request() = default;
const char* GetCourseInfo::Request::name() const
{
    return "GetCourseInfo";
}
GetCourseInfo::GetCourseInfo(quint64 schoolId, quint64 courseId)
    : RequestMessage(std::make_shared<Request>(schoolId, courseId))
{}

// The whole list goes into this one request whatever its length, and an empty list is stored as it
// is. GetBatchCourseName, in contrast, splits its ids over several requests.
GetBatchCourseInfo::Request::Request(quint64 schoolId, std::vector<quint64> courseIds, bool flag)
    : schoolId(schoolId)
    , courseIds(std::move(courseIds))
    , flag(flag)
{}
GetBatchCourseInfo::Request::~Request() = default;
const char* GetBatchCourseInfo::Request::name() const
{
    return "GetBatchCourseInfo";
}
GetBatchCourseInfo::GetBatchCourseInfo(quint64 schoolId, std::vector<quint64> courseIds, bool flag)
    : RequestMessage(std::make_shared<Request>(schoolId, std::move(courseIds), flag))
{}

GetBatchCourseName::Request::Request(quint64 schoolId, std::vector<quint64> courseIds)
    : schoolId(schoolId)
    , courseIds(std::move(courseIds))
{}
GetBatchCourseName::Request::~Request() = default;
const char* GetBatchCourseName::Request::name() const
{
    return "GetBatchCourseName";
}
GetBatchCourseName::Response::~Response() = default;

// Cuts the ids, in their given order and with duplicates kept, into requests of at most
// MaxCoursesPerMessage ids each. A const reference is enough, as each request gets its own copy of
// a slice. If the limit were 3, ids 1 to 7 would become requests for 1-3, 4-6 and 7.
GetBatchCourseName::GetBatchCourseName(quint64 schoolId, const std::vector<quint64>& courseIds)
{
    auto first = courseIds.begin();
    // The test comes after the body so that an empty list still yields one request, with no ids; a
    // plain while loop would leave m_requests empty and send() with nothing to do. A list that
    // fills its last request exactly gets no empty one after it, as first then equals end().
    do {
        // The remaining count caps the step, so last never passes end(); forming an iterator
        // beyond it would be undefined. The template argument gives both operands one type, which
        // std::min requires. The limit must be above zero, or first would never advance.
        const auto last = first + std::min<std::ptrdiff_t>(MaxCoursesPerMessage, courseIds.end() - first);
        // The iterator pair copies the slice into a new vector, so the request does not depend on
        // courseIds after the constructor returns.
        m_requests.push_back(std::make_shared<Request>(schoolId, std::vector<quint64>(first, last)));
        first = last;
    } while (first != courseIds.end());
}
GetBatchCourseName::~GetBatchCourseName() = default;

// Gathers the sequence number of every request held in m_requests. The set comes back in ascending
// order, not in the order of the slices, and is a copy that the caller may keep.
std::set<quint32> GetBatchCourseName::getRequests() const
{
    std::set<quint32> sequences;
    for (const std::shared_ptr<Request>& request : m_requests)
        sequences.insert(request->GetSequence());
    return sequences;
}

// Sends the requests in the order of the id list. m_requests is left as it was, so a second call
// passes the same request objects again rather than fresh ones.
void GetBatchCourseName::send() const
{
    // The qualifier below is needed: inside the class a plain send would find this member, which
    // takes no argument, and not the function in the ServerProxy namespace.
    for (const std::shared_ptr<Request>& request : m_requests)
        ServerProxy::send(request);
}

GetCourseRelativeInfo::Request::Request(quint64 schoolId, quint64 courseId, quint64 minIdentityTimeTag)
    : schoolId(schoolId)
    , courseId(courseId)
    , minIdentityTimeTag(minIdentityTimeTag)
{}
GetCourseRelativeInfo::Request::~Request() = default;
const char* GetCourseRelativeInfo::Request::name() const
{
    return "GetCourseRelativeInfo";
}
GetCourseRelativeInfo::GetCourseRelativeInfo(quint64 schoolId, quint64 courseId, quint64 minIdentityTimeTag)
    : RequestMessage(std::make_shared<Request>(schoolId, courseId, minIdentityTimeTag))
{}

GetCourseClassList::Request::Request(quint64 schoolId, quint64 courseId)
    : schoolId(schoolId)
    , courseId(courseId)
{}
GetCourseClassList::Request::~Request() = default;
const char* GetCourseClassList::Request::name() const
{
    return "GetCourseClassList";
}
GetCourseClassList::GetCourseClassList(quint64 schoolId, quint64 courseId)
    : RequestMessage(std::make_shared<Request>(schoolId, courseId))
{}

GetCourseInfoResponse::~GetCourseInfoResponse() = default;
GetBatchCourseInfoResponse::~GetBatchCourseInfoResponse() = default;
GetCourseRelativeInfoResponse::~GetCourseRelativeInfoResponse() = default;
GetCourseClassListResponse::~GetCourseClassListResponse() = default;
CourseInfoModifiedResponse::~CourseInfoModifiedResponse() = default;
CourseStatusChangedResponse::~CourseStatusChangedResponse() = default;
CourseExpiredInformResponse::~CourseExpiredInformResponse() = default;
CourseInfoChangedInformResponse::~CourseInfoChangedInformResponse() = default;
CourseUserChangedNotifyResponse::~CourseUserChangedNotifyResponse() = default;
CourseBuyUnsubscribeNoticeResponse::~CourseBuyUnsubscribeNoticeResponse() = default;
CourseAutoBuyNoticeResponse::~CourseAutoBuyNoticeResponse() = default;

// Lessons

GetBatchRedidOrfo::Request::Request(quint64 schoolId, std::vector<BatchCourseInfo> courses, bool flag)
    : schoolId(schoolId)
    , courses(std::move(courses))
    , flag(flag)
{}
GetBatchRedidOrfo::Request::~Request() = default;
const char* GetBatchRedidOrfo::Request::name() const
{
    return "GetBatchRedidOrfo";
}
GetBatchRedidOrfo::GetBatchRedidOrfo(quint64 schoolId, std::vector<BatchCourseInfo> courses, bool flag)
    : RequestMessage(std::make_shared<Request>(schoolId, std::move(courses), flag))
{}

// A single schoolId and courseId cover the whole lessonIds list, so lessons of two courses need
// two requests.
GetClassVODList::Request::Request(quint64 schoolId, quint64 courseId, std::vector<quint64> lessonIds,
                                  bool flag)
    : schoolId(schoolId)
    , courseId(courseId)
    , lessonIds(std::move(lessonIds))
    , flag(flag)
{}
GetClassVODList::Request::~Request() = default;
const char* GetClassVODList::Request::name() const
{
    return "GetClassVODList";
}
GetClassVODList::GetClassVODList(quint64 schoolId, quint64 courseId, std::vector<quint64> lessonIds,
                                 bool flag)
    : RequestMessage(std::make_shared<Request>(schoolId, courseId, std::move(lessonIds), flag))
{}

// The ids come in the order lesson, course, school, the reverse of the school-first requests
// above. All three are quint64, so an order copied from GetClassVODList would compile and put the
// school id in the lesson field.
GetClassUserList::Request::Request(quint64 lessonId, quint64 courseId, quint64 schoolId, quint8 option)
    : lessonId(lessonId)
    , courseId(courseId)
    , schoolId(schoolId)
    , option(option)
{}
GetClassUserList::Request::~Request() = default;
const char* GetClassUserList::Request::name() const
{
    return "GetClassUserList";
}
GetClassUserList::GetClassUserList(quint64 lessonId, quint64 courseId, quint64 schoolId, quint8 option)
    : RequestMessage(std::make_shared<Request>(lessonId, courseId, schoolId, option))
{}

GetBatchClassIdentityNum::Request::Request(quint64 schoolId, quint64 courseId,
                                           std::vector<IdentityInfo> lessons)
    : schoolId(schoolId)
    , courseId(courseId)
    , lessons(std::move(lessons))
{}
GetBatchClassIdentityNum::Request::~Request() = default;
const char* GetBatchClassIdentityNum::Request::name() const
{
    return "GetBatchClassIdentityNum";
}
GetBatchClassIdentityNum::GetBatchClassIdentityNum(quint64 schoolId, quint64 courseId,
                                                   std::vector<IdentityInfo> lessons)
    : RequestMessage(std::make_shared<Request>(schoolId, courseId, std::move(lessons)))
{}

GetClassSNList::Request::Request(quint64 lessonId, quint64 courseId, quint64 schoolId)
    : lessonId(lessonId)
    , courseId(courseId)
    , schoolId(schoolId)
{}
GetClassSNList::Request::~Request() = default;
const char* GetClassSNList::Request::name() const
{
    return "GetClassSNList";
}
GetClassSNList::GetClassSNList(quint64 lessonId, quint64 courseId, quint64 schoolId)
    : RequestMessage(std::make_shared<Request>(lessonId, courseId, schoolId))
{}

// Unlike the lesson requests above, this one carries a text and a uid, with no lesson, course or
// school id. The text is stored unchecked, even when it is empty.
GetClassSNInfo::Request::Request(std::string serialNumber, quint64 uid)
    : serialNumber(std::move(serialNumber))
    , uid(uid)
{}
GetClassSNInfo::Request::~Request() = default;
const char* GetClassSNInfo::Request::name() const
{
    return "GetClassSNInfo";
}
GetClassSNInfo::GetClassSNInfo(std::string serialNumber, quint64 uid)
    : RequestMessage(std::make_shared<Request>(std::move(serialNumber), uid))
{}

GetBatchRedidOrfoResponse::~GetBatchRedidOrfoResponse() = default;
GetClassVODListResponse::~GetClassVODListResponse() = default;
GetClassUserListResponse::~GetClassUserListResponse() = default;
GetBatchClassIdentityNumResponse::~GetBatchClassIdentityNumResponse() = default;
GetClassSNInfoResponse::~GetClassSNInfoResponse() = default;
GetClassSNListResponse::~GetClassSNListResponse() = default;
GetRedidOrfoResponse::~GetRedidOrfoResponse() = default;
ClassAddedInformResponse::~ClassAddedInformResponse() = default;
RedidOrfoModifiedResponse::~RedidOrfoModifiedResponse() = default;
ModifyClassStatusInformResponse::~ModifyClassStatusInformResponse() = default;
PublicClasswareModifyInformResponse::~PublicClasswareModifyInformResponse() = default;
PrivateClasswareModifyInformResponse::~PrivateClasswareModifyInformResponse() = default;
ClassTimeChangedInformResponse::~ClassTimeChangedInformResponse() = default;
ClassVODChangedInformResponse::~ClassVODChangedInformResponse() = default;
CustomMessageInformResponse::~CustomMessageInformResponse() = default;

// Snapshot

GetDataSnapshotNew::Request::Request(quint64 lastSnapTime)
    : lastSnapTime(lastSnapTime)
{}
GetDataSnapshotNew::Request::~Request() = default;
const char* GetDataSnapshotNew::Request::name() const
{
    return "GetDataSnapshotNew";
}
GetDataSnapshotNew::GetDataSnapshotNew(quint64 lastSnapTime)
    : RequestMessage(std::make_shared<Request>(lastSnapTime))
{}

GetDataSnapshotNewResponse::~GetDataSnapshotNewResponse() = default;

// Classrooms

ClassAheadTime::Request::Request() = default;
ClassAheadTime::Request::~Request() = default;
const char* ClassAheadTime::Request::name() const
{
    return "ClassAheadTime";
}
ClassAheadTime::Response::~Response() = default;
// The request has no fields of its own, so there is nothing for a caller to pass.
ClassAheadTime::ClassAheadTime()
    : RequestMessage(std::make_shared<Request>())
{}

// The order here is course, school, lesson, unlike both orders used above. Swapped ids compile, as
// all three are quint64.
GetUserNumberInClassroom::Request::Request(quint64 courseId, quint64 schoolId, quint64 lessonId)
    : courseId(courseId)
    , schoolId(schoolId)
    , lessonId(lessonId)
{}
GetUserNumberInClassroom::Request::~Request() = default;
const char* GetUserNumberInClassroom::Request::name() const
{
    return "GetUserNumberInClassroom";
}
GetUserNumberInClassroom::Response::~Response() = default;
GetUserNumberInClassroom::GetUserNumberInClassroom(quint64 courseId, quint64 schoolId, quint64 lessonId)
    : RequestMessage(std::make_shared<Request>(courseId, schoolId, lessonId))
{}

EnterClassroomInform::Response::~Response() = default;
QuitRedidOrformResponse::~QuitRedidOrformResponse() = default;

GetClassTimeStatistics::Request::Request(quint64 lessonId, quint64 courseId, quint64 schoolId)
    : lessonId(lessonId)
    , courseId(courseId)
    , schoolId(schoolId)
{}
GetClassTimeStatistics::Request::~Request() = default;
const char* GetClassTimeStatistics::Request::name() const
{
    return "GetClassTimeStatistics";
}
GetClassTimeStatistics::GetClassTimeStatistics(quint64 lessonId, quint64 courseId, quint64 schoolId)
    : RequestMessage(std::make_shared<Request>(lessonId, courseId, schoolId))
{}

GetClassTimeStatisticsResponse::~GetClassTimeStatisticsResponse() = default;

// Client messages

KL::AccessDisconnected::~AccessDisconnected() = default;

// Takes school, course, lesson. The two JointClass requests are used on their own, without a
// RequestMessage around them: makeGetMasterClassRequest() creates this one and send() takes it.
JointClass::GetMasterClassRequest::GetMasterClassRequest(quint64 schoolId, quint64 courseId, quint64 lessonId)
    : schoolId(schoolId)
    , courseId(courseId)
    , lessonId(lessonId)
{}
JointClass::GetMasterClassRequest::~GetMasterClassRequest() = default;
const char* JointClass::GetMasterClassRequest::name() const
{
    // This text is not the type's name, as it lacks the Request suffix. Renaming the struct does
    // not change it.
    return "GetMasterClass";
}

JointClass::GetSlaveClassListRequest::GetSlaveClassListRequest(quint64 schoolId, quint64 courseId,
                                                               quint64 lessonId)
    : schoolId(schoolId)
    , courseId(courseId)
    , lessonId(lessonId)
{}
JointClass::GetSlaveClassListRequest::~GetSlaveClassListRequest() = default;
const char* JointClass::GetSlaveClassListRequest::name() const
{
    return "GetSlaveClassList";
}

JointClass::MasterClassResponse::~MasterClassResponse() = default;
JointClass::SlaveClassListResponse::~SlaveClassListResponse() = default;

// Both responses exist from the start, so code that reads a fresh JointClass finds two non-null
// pointers with default contents. A non-null pointer therefore does not prove that an answer
// arrived.
JointClass::JointClass()
    : masterClassResponse(std::make_shared<MasterClassResponse>())
    , slaveClassListResponse(std::make_shared<SlaveClassListResponse>())
{}
JointClass::~JointClass() = default;

// Only builds the request; nothing is sent until it goes to send(). The caller gets it as an
// IRequest and so cannot reach the id fields without a cast.
std::shared_ptr<IRequest> JointClass::makeGetMasterClassRequest(quint64 schoolId, quint64 courseId,
                                                                quint64 lessonId)
{
    return std::make_shared<GetMasterClassRequest>(schoolId, courseId, lessonId);
}

std::shared_ptr<IRequest> JointClass::makeGetSlaveClassListRequest(quint64 schoolId, quint64 courseId,
                                                                   quint64 lessonId)
{
    return std::make_shared<GetSlaveClassListRequest>(schoolId, courseId, lessonId);
}

void JointClass::send(const std::shared_ptr<IRequest>& request)
{
    // Without the qualifier this would call JointClass::send again, without end.
    ServerProxy::send(request);
}
