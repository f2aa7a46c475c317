/*
 * Holds the details of one lesson as a plain value, with a small wrapper for its attribute bits.
 * Setters store what they are given without checks, and the list setters replace the whole list.
 * Joint lessons show up in two separate places, a bit in ClassAttribute and a value of the lesson
 * type, and nothing here keeps the two in step. Questions about a user setting go through one
 * lookup in the list of settings and get a neutral answer when there is no entry.
 */
#pragma once

#include <ORVServerProxy/ServerProxyGlobal.h>

#include <QtGlobal>

#include <string>
#include <utility>
#include <vector>

namespace ServerProxy {

// A lesson's attribute bits.
class ClassAttribute
{
public:
    // The bit that marks a joint lesson (a master lesson with slave lessons in other courses).
    static constexpr quint64 JointClassBit = quint64(1) << 62;

    constexpr ClassAttribute() = default;
    // Being explicit, it keeps a bare number from turning into attributes by accident: a caller
    // must write setClassAttribute(ClassAttribute(bits)).
    constexpr explicit ClassAttribute(quint64 bits)
        : m_bits(bits)
    {}

    constexpr quint64 toInt() const { return m_bits; }
    // Tests one bit and ignores the rest. For bits 0x4000000000000001 the mask leaves
    // 0x4000000000000000, so the result is true; for 1 it leaves 0 and the result is false.
    constexpr bool isJointClass() const { return (m_bits & JointClassBit) != 0; }

private:
    quint64 m_bits = 0;
};

// A lesson's details. A default-constructed one is valid: every number 0, every text empty.
class RedidOrfo
{
public:
    struct PrivateCourseware
    {
        quint64 UID = 0;
        std::string PresetPrivateCourseware;
    };

    struct ClassUserSetting
    {
        quint64 UserSetting = 0;
        // 2 means the students are set automatically.
        quint8 StudentAutoSet = 0;
        quint32 MaxSetNum = 0;
    };

    // The lesson type of a joint slave lesson.
    static constexpr quint16 JointSlaveType = 9;

    quint64 getCID() const { return m_cid; }
    quint64 getTimeTag() const { return m_timeTag; }
    // The text and list getters return references into this object. Copy the value to keep it past
    // the matching setter call or the lesson's lifetime.
    const std::string& getClassName() const { return m_className; }
    quint64 getTeacherUID() const { return m_teacherUid; }
    const std::string& getTeacherName() const { return m_teacherName; }
    const std::string& getNotice() const { return m_notice; }
    quint8 getStudyType() const { return m_studyType; }
    // This and getType() both read m_type, which setTypeValue() sets and isJointSlaveClass()
    // compares.
    quint16 getTypeValue() const { return m_type; }
    quint16 getType() const { return m_type; }
    quint8 getStatus() const { return m_status; }
    quint8 getPrelectResult() const { return m_prelectResult; }
    quint32 getRedidOrdex() const { return m_redidOrdex; }
    ClassAttribute getClassAttribute() const { return m_classAttribute; }
    quint32 getStartTime() const { return m_startTime; }
    quint32 getPrelectTimeLength() const { return m_prelectTimeLength; }
    const std::string& getBrief() const { return m_brief; }
    quint8 getPublicType() const { return m_publicType; }
    quint16 getPublicLimit() const { return m_publicLimit; }
    const std::string& getPhotoURL() const { return m_photoUrl; }
    const std::string& getPublicCourseware() const { return m_publicCourseware; }
    const std::vector<PrivateCourseware>& getPrivateCourseware_vec() const { return m_privateCourseware; }
    const std::vector<ClassUserSetting>& getClassUserSetting_vec() const { return m_classUserSettings; }

    // Looks at the type, not at the attribute bits: a lesson of type 9 gives true even if
    // getClassAttribute().isJointClass() is false.
    bool isJointSlaveClass() const { return m_type == JointSlaveType; }
    // Whether the students of the user setting are set automatically; false without that setting.
    bool isAutoSetSetting(quint64 userSetting) const
    {
        // With one entry of UserSetting 5, StudentAutoSet 2 and MaxSetNum 3, asking for 5 gives
        // true here and 3 from getMaxSettingCount(); asking for 6 finds nothing and gives false
        // and 0.
        const ClassUserSetting* setting = findSetting(userSetting);
        return setting && setting->StudentAutoSet == 2;
    }
    // 0 without that setting.
    quint32 getMaxSettingCount(quint64 userSetting) const
    {
        const ClassUserSetting* setting = findSetting(userSetting);
        // A 0 may also come from an entry whose MaxSetNum is 0, so the result does not show
        // whether the setting exists.
        return setting ? setting->MaxSetNum : 0;
    }

    void setCID(quint64 value) { m_cid = value; }
    void setTimeTag(quint64 value) { m_timeTag = value; }
    void setClassName(std::string value) { m_className = std::move(value); }
    void setTeacherUID(quint64 value) { m_teacherUid = value; }
    void setTeacherName(std::string value) { m_teacherName = std::move(value); }
    void setNotice(std::string value) { m_notice = std::move(value); }
    void setStudyType(quint8 value) { m_studyType = value; }
    void setTypeValue(quint16 value) { m_type = value; }
    void setStatus(quint8 value) { m_status = value; }
    void setPrelectResult(quint8 value) { m_prelectResult = value; }
    void setRedidOrdex(quint32 value) { m_redidOrdex = value; }
    void setClassAttribute(ClassAttribute value) { m_classAttribute = value; }
    void setStartTime(quint32 value) { m_startTime = value; }
    void setPrelectTimeLength(quint32 value) { m_prelectTimeLength = value; }
    void setBrief(std::string value) { m_brief = std::move(value); }
    void setPublicType(quint8 value) { m_publicType = value; }
    void setPublicLimit(quint16 value) { m_publicLimit = value; }
    void setPhotoURL(std::string value) { m_photoUrl = std::move(value); }
    void setPublicCourseware(std::string value) { m_publicCourseware = std::move(value); }
    void setPrivateCourseware_vec(std::vector<PrivateCourseware> value)
    {
        m_privateCourseware = std::move(value);
    }
    void setClassUserSetting_vec(std::vector<ClassUserSetting> value)
    {
        m_classUserSettings = std::move(value);
    }

private:
    // Scans from the front, so the first of two entries with the same UserSetting wins. The
    // pointer goes into m_classUserSettings and lasts only until that list is replaced or the
    // lesson is destroyed, so it must not be kept.
    const ClassUserSetting* findSetting(quint64 userSetting) const
    {
        for (const ClassUserSetting& setting : m_classUserSettings) {
            if (setting.UserSetting == userSetting)
                return &setting;
        }
        return nullptr;
    }

    quint64 m_cid = 0;
    quint64 m_timeTag = 0;
    std::string m_className;
    quint64 m_teacherUid = 0;
    std::string m_teacherName;
    std::string m_notice;
    quint8 m_studyType = 0;
    quint16 m_type = 0;
    quint8 m_status = 0;
    quint8 m_prelectResult = 0;
    quint32 m_redidOrdex = 0;
    ClassAttribute m_classAttribute;
    quint32 m_startTime = 0;
    quint32 m_prelectTimeLength = 0;
    std::string m_brief;
    quint8 m_publicType = 0;
    quint16 m_publicLimit = 0;
    std::string m_photoUrl;
    std::string m_publicCourseware;
    std::vector<PrivateCourseware> m_privateCourseware;
    std::vector<ClassUserSetting> m_classUserSettings;
};

} // namespace ServerProxy
