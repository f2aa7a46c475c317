/*
 * Checks the Chinese words CourseTrackUtil returns for a lesson role and for a class identity. The
 * data functions pair a numeric code with the expected word, and the matching tests cast the code
 * to its enum and compare. QtTest runs init() and cleanup() around each data row, so each gets a
 * fresh CoreEngine signed in as 4242. That matters because the class word also depends on whose
 * uid is asked about.
 */
#include "CourseTrackUtil.h"

#include <OrvCoreEngine/CoreEngine.h>

#include <QtTest>

#include <memory>

using OrvEngine::ClusterMemberInfo;
using OrvEngine::CoreEngine;

namespace {
// Has to differ from 0, which one row below passes as somebody else's uid.
constexpr quint64 kMyUid = 4242;
}

class tst_CourseTrackUtil : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void userTypeWords_data();
    void userTypeWords();
    void classRoleWords_data();
    void classRoleWords();
    void classRoleWithoutCoreEngineUsesIdentityOnly();

private:
    std::unique_ptr<CoreEngine> m_core;
};

void tst_CourseTrackUtil::init()
{
    m_core = std::make_unique<CoreEngine>();
    // getClassRole() is handed no engine, so the static lookup must lead to this one for the uid
    // to count.
    QCOMPARE(CoreEngine::instance(), m_core.get());
    m_core->setMyUid(kMyUid);
}

void tst_CourseTrackUtil::cleanup()
{
    // Without this, the next init() would build its engine while the old one still lived. After a
    // test that already dropped the engine it does nothing.
    m_core.reset();
}

void tst_CourseTrackUtil::userTypeWords_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("word");

    QTest::newRow("student") << 1 << QStringLiteral("学生");
    QTest::newRow("auditor") << 2 << QStringLiteral("旁听");
    QTest::newRow("teacher") << 3 << QStringLiteral("老师");
    QTest::newRow("assistant") << 4 << QStringLiteral("助教");
    QTest::newRow("second auditor code") << 130 << QStringLiteral("旁听");
    QTest::newRow("school head") << 193 << QStringLiteral("校长");
    QTest::newRow("school head assistant") << 194 << QStringLiteral("校长助理");
    QTest::newRow("inspector") << 255 << QStringLiteral("巡检员");
    // Codes without a word of their own fall back to the student word. 131 and 192 sit right
    // beside the known 130 and 193, so matching by range would fail here.
    QTest::newRow("not a member") << 0 << QStringLiteral("学生");
    QTest::newRow("unknown 5") << 5 << QStringLiteral("学生");
    QTest::newRow("unknown 192") << 192 << QStringLiteral("学生");
    QTest::newRow("unknown 131") << 131 << QStringLiteral("学生");
}

void tst_CourseTrackUtil::userTypeWords()
{
    QFETCH(int, role);
    QFETCH(QString, word);

    QCOMPARE(CourseTrackUtil::getUserType(OrvEngine::LessonRole(role)), word);
}

void tst_CourseTrackUtil::classRoleWords_data()
{
    QTest::addColumn<int>("identity");
    QTest::addColumn<quint64>("uid");
    QTest::addColumn<QString>("word");

    const quint64 someoneElse = kMyUid + 1;
    QTest::newRow("student") << 1 << someoneElse << QStringLiteral("学生");
    QTest::newRow("auditor") << 2 << someoneElse << QStringLiteral("旁听生");
    QTest::newRow("teacher") << 3 << someoneElse << QStringLiteral("教师");
    QTest::newRow("no identity") << 0 << someoneElse << QStringLiteral("学生");
    QTest::newRow("unknown identity") << 4 << someoneElse << QStringLiteral("学生");
    QTest::newRow("unknown high identity") << 255 << quint64(0) << QStringLiteral("学生");

    // A matching uid outranks the identity: 3 with uid 4242 gives 班主任, while 3 with 4243 gives 教师.
    QTest::newRow("me as student") << 1 << kMyUid << QStringLiteral("班主任");
    QTest::newRow("me as auditor") << 2 << kMyUid << QStringLiteral("班主任");
    QTest::newRow("me as teacher") << 3 << kMyUid << QStringLiteral("班主任");
    QTest::newRow("me without identity") << 0 << kMyUid << QStringLiteral("班主任");
}

void tst_CourseTrackUtil::classRoleWords()
{
    QFETCH(int, identity);
    QFETCH(quint64, uid);
    QFETCH(QString, word);

    QCOMPARE(CourseTrackUtil::getClassRole(ClusterMemberInfo::LessonIdentity(identity), uid), word);
}

void tst_CourseTrackUtil::classRoleWithoutCoreEngineUsesIdentityOnly()
{
    m_core.reset();
    QVERIFY(!CoreEngine::instance());

    // No signed-in user to match: not even uid 0 counts as "me".
    QCOMPARE(CourseTrackUtil::getClassRole(ClusterMemberInfo::Auditor, 0), QStringLiteral("旁听生"));
    // The same uid gives 班主任 while the engine exists.
    QCOMPARE(CourseTrackUtil::getClassRole(ClusterMemberInfo::Teacher, kMyUid), QStringLiteral("教师"));
}

QTEST_MAIN(tst_CourseTrackUtil)
#include "tst_coursetrackutil.moc"
