#pragma once

#include <ORVServerProxy/ListenAble.h>

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Base of every message decoded from the service. Byte strings are UTF-8 in std::string.
class ORVSERVERPROXY_EXPORT MessageProcessor : public ListenAble
{
public:
    using Creator = std::function<std::shared_ptr<MessageProcessor>()>;

    // Message id to the creator of its message. Process-wide and shared by every thread: the
    // library reads it on its own threads while listeners register creators.
    class ORVSERVERPROXY_EXPORT CreatorMap
    {
    public:
        CreatorMap() = default;
        CreatorMap(const CreatorMap&) = delete;
        CreatorMap& operator=(const CreatorMap&) = delete;

        // Replaces the creator of an id registered before.
        void assign(quint32 messageId, Creator creator);
        // A copy of the creator, empty when the id has none.
        Creator find(quint32 messageId) const;
        bool contains(quint32 messageId) const;

    private:
        mutable std::mutex m_mutex;
        std::map<quint32, Creator> m_creators;
    };

    struct SchoolInfo_s
    {
        quint64 SID = 0;
        quint64 OwnerUID = 0;
        quint64 TimeTag = 0;
        quint8 Status = 0;
        quint16 Type = 0;
        quint8 Authentication = 0;
        quint32 Attribute = 0;
        std::string OwnerUserName;
        std::string OwnerTrueName;
        std::string OwnerIDCard;
        std::string OwnerMobile;
        std::string Name;
        std::string PhotoURL;
        std::string Notice;
        std::string Brief;
        std::string Keywords;
        quint32 CreateTime = 0;
        quint8 Hours = 0;
    };

    struct CourseInfo_s
    {
        quint64 SID = 0;
        quint64 CourseID = 0;
        quint64 GroupID = 0;
        quint64 TimeTag = 0;
        quint64 MasterUID = 0;
        quint8 Status = 0;
        quint16 Type = 0;
        quint32 Attribute = 0;
        quint32 ExpiryTime = 0;
        quint32 PublicStudentLimit = 0;
        std::string CourseName;
        quint64 AutoAppointTeacherUID = 0;
        std::string AutoAppointTeacherName;
        std::string PhotoURL;
        std::string Brief;
        std::string Keywords;
        // JSON text.
        std::string Courseware;
        quint32 CreateTime = 0;
    };

    // The user's standing in a course.
    struct CourseUser_s
    {
        quint64 UID = 0;
        quint64 IdentityTimeTag = 0;
        quint8 AutoPayIdentity = 0;
        quint8 Released = 0;
        quint8 IsMaster = 0;
    };

    // The user's role in a lesson.
    struct ClassUser_s
    {
        quint64 UID = 0;
        quint64 IdentityTimeTag = 0;
        quint8 Identity = 0;
        quint8 Released = 0;
    };

    // The recording part of a lesson's recording entry.
    struct VOD_s
    {
        quint64 CourseID = 0;
        quint64 TimeTag = 0;
        quint8 Activity = 0;
        std::string Upload;
        std::string Download;
    };

    // A lesson's recording entry. Its recording part is the base, so the entry itself can be
    // handed to whatever takes a VOD_s.
    struct VOD_Info_s : VOD_s
    {
        quint64 SID = 0;
        // The lesson id.
        quint64 ClassID = 0;
    };

    struct PrivateCourseware_s
    {
        quint64 ClassID = 0;
        quint64 UID = 0;
        std::string PresetPrivateCourseware;
    };

    // A member of a classroom.
    struct UserInfo
    {
        quint64 SessionID = 0;
        quint64 UID = 0;
        quint8 ClientType = 0;
        quint8 Identity = 0;
        std::string NickName;
    };

    MessageProcessor() = default;
    MessageProcessor(const MessageProcessor&) = default;
    MessageProcessor& operator=(const MessageProcessor&) = default;
    ~MessageProcessor() override;

    static CreatorMap& getCreaterMap();

    // The sequence of the request this message answers.
    quint32 GetSequence() const { return m_sequence; }
    // 0 for success.
    quint32 GetResponseCode() const { return m_responseCode; }

    void SetSequence(quint32 sequence) { m_sequence = sequence; }
    void SetResponseCode(quint32 code) { m_responseCode = code; }

private:
    quint32 m_sequence = 0;
    quint32 m_responseCode = 0;
};
