/*
 * Checks that registerCourseMetaTypes() makes the engine's types known to Qt by name, and that
 * their values survive queued connections between threads. The tests build on one another in
 * order: initTestCase() registers from several threads, the first test looks names up without
 * registering anything itself, the second compares names with ids, and the third sends samples to
 * a worker thread and back. A string-based queued connection finds its argument type by name when
 * it copies the value, so an unregistered name means the signal is not delivered.
 */
#include "CourseMetaTypes.h"

#include <ORVServerProxy/ServerProxy.h>
#include <OrvCommonEngine/ClusterID.h>

#include <QMetaMethod>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cstdint>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

using namespace OrvEngine;

using Triples = std::vector<std::tuple<quint64, quint64, quint64>>;
using SameValue = bool (*)(const QVariant& received, const QVariant& sent);
// Lets a plain function pointer be stored in a table column, so that each row can bring its own
// comparison.
Q_DECLARE_METATYPE(SameValue)

// Signals of the argument types the engine's queued connections carry. Each is connected by its
// signature, as moc spells it, so the connection needs the type's name and not only its id.
class Carrier : public QObject
{
    Q_OBJECT

signals:
    // The types are written with their namespace because moc records the text as it stands. A bare
    // CourseInfo would be looked up under that shorter name, which is not among the names tested
    // here.
    void course(OrvEngine::CourseInfo);
    void lessonInfo(OrvEngine::LessonInfo);
    void searchResult(OrvEngine::PublicCourseSearchResult);
    void role(OrvEngine::LessonRole);
    void triples(std::vector<std::tuple<quint64, quint64, quint64>>);
    void teacherChanged(OrvEngine::TeacherChangedInfo);
    void snapshotLesson(QSharedPointer<OrvEngine::SnapshotLesson>);
    void report(QSharedPointer<OrvEngine::LessonStudyReport>);
    void snList(QSharedPointer<OrvEngine::LessonSNList>);
    void clusters(std::vector<OrvEngine::ClusterID>);
    // Written with uint64_t and not quint64: the two may be different C++ types, and the lookup
    // goes by this spelling.
    void schoolIds(std::vector<uint64_t>);
    void userCount(QSharedPointer<GetUserNumberInClassroom::Response>);
};

// Notes the thread each relayed signal went through.
class ThreadNote : public QObject
{
    Q_OBJECT

public:
    // Called from the test's thread while note() runs in the worker, so both take the mutex. Null
    // until a signal has been noted.
    QThread* lastThread() const
    {
        QMutexLocker locker(&m_mutex);
        return m_thread;
    }

public slots:
    void note()
    {
        QMutexLocker locker(&m_mutex);
        m_thread = QThread::currentThread();
    }

private:
    // Mutable because lastThread() is const and still has to lock.
    mutable QMutex m_mutex;
    QThread* m_thread = nullptr;
};

namespace {

// For types whose own operator== covers the whole value. The row must name the T its sample holds,
// because value<T>() falls back to a default T when the variant cannot supply one.
template <typename T>
bool equalValues(const QVariant& received, const QVariant& sent)
{
    return received.value<T>() == sent.value<T>();
}

// The records' own equalities leave fields out; these compare what a lost field would show.
bool sameCourse(const QVariant& received, const QVariant& sent)
{
    const auto a = received.value<CourseInfo>();
    const auto b = sent.value<CourseInfo>();
    // Copies of a QPixmap share their cache key, so equal keys show that the picture came along
    // without comparing pixels.
    return a == b && a.timeTag == b.timeTag && a.type == b.type && a.attribute == b.attribute &&
           a.courseware == b.courseware && a.headImgSrc == b.headImgSrc && a.createTime == b.createTime &&
           a.pixmap.cacheKey() == b.pixmap.cacheKey();
}

bool sameLessonInfo(const QVariant& received, const QVariant& sent)
{
    const auto a = received.value<LessonInfo>();
    const auto b = sent.value<LessonInfo>();
    return a == b && a.classAttribute == b.classAttribute && a.teacherName == b.teacherName &&
           a.prelectResult == b.prelectResult && a.presetPublicCourseware == b.presetPublicCourseware;
}

// The nested course and lesson are compared by their own operator== alone; the fields it leaves
// out are covered by the course and lesson info rows, which use the fuller comparisons above.
bool sameSearchResult(const QVariant& received, const QVariant& sent)
{
    const auto a = received.value<PublicCourseSearchResult>();
    const auto b = sent.value<PublicCourseSearchResult>();
    return a.school.schoolId == b.school.schoolId && a.school.name == b.school.name && a.course == b.course &&
           a.lesson == b.lesson && a.serialNumber == b.serialNumber && a.snIdentity == b.snIdentity &&
           a.userIdentity == b.userIdentity;
}

bool sameTeacherChange(const QVariant& received, const QVariant& sent)
{
    const auto a = received.value<TeacherChangedInfo>();
    const auto b = sent.value<TeacherChangedInfo>();
    // Both lists must name the fields in the same order, since std::tie compares by position. A
    // field added to the record has to be added on both sides to be checked.
    return std::tie(a.schoolId, a.courseId, a.lessonId, a.newTeacherUid, a.newTeacherName, a.oldTeacherUid,
                    a.oldTeacherName) == std::tie(b.schoolId, b.courseId, b.lessonId, b.newTeacherUid,
                                                  b.newTeacherName, b.oldTeacherUid, b.oldTeacherName);
}

// Shared records arrive as the very object that was sent.
template <typename T>
bool samePointee(const QVariant& received, const QVariant& sent)
{
    // A variant that does not hold T yields a null pointer. Testing a first rejects that case,
    // where two nulls would otherwise count as the same object.
    const auto a = received.value<T>();
    return a && a.get() == sent.value<T>().get();
}

template <typename T>
void addName(const char* name)
{
    // qMetaTypeId<T>() registers T if that has not happened yet, so this row cannot show that a
    // registration is missing. The final true asks for the way back from id to name as well.
    QTest::newRow(name) << QByteArray(name) << qMetaTypeId<T>() << true;
}

// A second name for a type that Qt already names itself.
template <typename T>
void addAlias(const char* name)
{
    // False, because the id leads back to Qt's own name for the type and not to this one; only the
    // step from name to id can be checked.
    QTest::newRow(name) << QByteArray(name) << qMetaTypeId<T>() << false;
}

// Keep in step with the list in everyNameResolvesAfterRegistration_data(), which repeats these
// names as plain text and adds a second spelling of the tuple vector.
void addEngineNames()
{
    addName<CourseInfo>("OrvEngine::CourseInfo");
    addName<LessonStudyReport>("OrvEngine::LessonStudyReport");
    addName<LessonVod>("OrvEngine::LessonVod");
    addName<PublicCourseSearchResult>("OrvEngine::PublicCourseSearchResult");
    addName<SchoolInfo>("OrvEngine::SchoolInfo");
    addName<QSharedPointer<LessonVod>>("QSharedPointer<OrvEngine::LessonVod>");
    addName<std::shared_ptr<GetBatchCourseName::Response>>("std::shared_ptr<GetBatchCourseName::Response>");
    addName<std::vector<ClusterID>>("std::vector<OrvEngine::ClusterID>");
    addName<ClusterID>("OrvEngine::ClusterID");
    addName<LessonInfo>("OrvEngine::LessonInfo");
    addName<LessonListener>("OrvEngine::LessonListener");
    addName<LessonRole>("OrvEngine::LessonRole");
    addName<QSharedPointer<LessonSNList>>("QSharedPointer<OrvEngine::LessonSNList>");
    addName<QSharedPointer<LessonStudyReport>>("QSharedPointer<OrvEngine::LessonStudyReport>");
    addName<QSharedPointer<GetUserNumberInClassroom::Response>>(
        "QSharedPointer<GetUserNumberInClassroom::Response>");
    addName<LessonEvaluateInfo>("OrvEngine::LessonEvaluateInfo");
    addName<QSharedPointer<LessonEvaluateInfo>>("QSharedPointer<OrvEngine::LessonEvaluateInfo>");
    addName<TeacherChangedInfo>("OrvEngine::TeacherChangedInfo");
    addName<QSharedPointer<SnapshotLesson>>("QSharedPointer<OrvEngine::SnapshotLesson>");
    addName<Triples>("std::vector<std::tuple<quint64,quint64,quint64>>");
    addAlias<std::vector<uint64_t>>("std::vector<uint64_t>");
}

} // namespace

class tst_MetaTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // QtTest runs the slots in the order they are declared, and this test has to stay ahead of the
    // other two: their data functions use qMetaTypeId and QVariant::fromValue, which register
    // types on their own and would hide a name that registerCourseMetaTypes() left out.
    void everyNameResolvesAfterRegistration_data();
    void everyNameResolvesAfterRegistration();
    void cachedIdIsTheNamedOne_data();
    void cachedIdIsTheNamedOne();
    void valueCrossesThreadsIntact_data();
    void valueCrossesThreadsIntact();
};

void tst_MetaTypes::initTestCase()
{
    // Several threads register at once, before anything else in this process has asked for these
    // types: the registration must neither race nor leave a name out.
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([] { registerCourseMetaTypes(); });
    }
    // A std::thread that is still joinable when destroyed ends the process. Joining also ensures
    // that all eight registrations are finished before a test looks up a name.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Once more after the others are done: a repeated call has to be harmless too.
    registerCourseMetaTypes();
}

void tst_MetaTypes::everyNameResolvesAfterRegistration_data()
{
    // Names only: asking for the ids here would register the types and hide a missing call.
    QTest::addColumn<QByteArray>("name");
    // The tuple vector is listed with both >> and > >, since either spelling may be used to ask
    // for it.
    for (const char* name : {"OrvEngine::CourseInfo",
                             "OrvEngine::LessonStudyReport",
                             "OrvEngine::LessonVod",
                             "OrvEngine::PublicCourseSearchResult",
                             "OrvEngine::SchoolInfo",
                             "QSharedPointer<OrvEngine::LessonVod>",
                             "std::shared_ptr<GetBatchCourseName::Response>",
                             "std::vector<OrvEngine::ClusterID>",
                             "OrvEngine::ClusterID",
                             "OrvEngine::LessonInfo",
                             "OrvEngine::LessonListener",
                             "OrvEngine::LessonRole",
                             "QSharedPointer<OrvEngine::LessonSNList>",
                             "QSharedPointer<OrvEngine::LessonStudyReport>",
                             "QSharedPointer<GetUserNumberInClassroom::Response>",
                             "OrvEngine::LessonEvaluateInfo",
                             "QSharedPointer<OrvEngine::LessonEvaluateInfo>",
                             "OrvEngine::TeacherChangedInfo",
                             "QSharedPointer<OrvEngine::SnapshotLesson>",
                             "std::vector<std::tuple<quint64,quint64,quint64>>",
                             "std::vector<std::tuple<quint64,quint64,quint64> >",
                             "std::vector<uint64_t>"}) {
        QTest::newRow(name) << QByteArray(name);
    }
}

void tst_MetaTypes::everyNameResolvesAfterRegistration()
{
    QFETCH(QByteArray, name);

    // Looks the name up without registering it, and gives UnknownType for a name nobody has
    // registered.
    const int id = QMetaType::type(name.constData());
    QVERIFY2(id != QMetaType::UnknownType, name.constData());
    QVERIFY(QMetaType(id).isValid());
}

void tst_MetaTypes::cachedIdIsTheNamedOne_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("ownName");
    // Runs after initTestCase(), so the names are expected to exist already and the ids taken here
    // should match them.
    addEngineNames();
}

void tst_MetaTypes::cachedIdIsTheNamedOne()
{
    QFETCH(QByteArray, name);
    QFETCH(int, id);
    QFETCH(bool, ownName);

    QVERIFY(id != QMetaType::UnknownType);
    // If a name had been registered for a different type, or the type under a second id, the name
    // would lead to another id than the one C++ code gets from qMetaTypeId.
    QCOMPARE(QMetaType::type(name.constData()), id);
    if (ownName) {
        // The expected name is normalized first, because Qt keeps type names in its own spelling,
        // where spaces may differ from the text in the table.
        QCOMPARE(QByteArray(QMetaType::typeName(id)), QMetaObject::normalizedType(name.constData()));
    }
}

void tst_MetaTypes::valueCrossesThreadsIntact_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<QVariant>("sample");
    QTest::addColumn<SameValue>("same");

    // The fields are given values other than zero or empty, so that one lost on the way differs
    // from a default-constructed record. The negative createTime would also show a lost sign.
    CourseInfo course;
    course.schoolId = 1;
    course.courseId = 2;
    course.timeTag = 3;
    course.type = 6;
    course.attribute = 0x41;
    course.courseName = QStringLiteral("课程 course");
    course.courseware = QStringLiteral("{\"k\":1}");
    course.headImgSrc = QStringLiteral("http://h/i.png");
    course.createTime = -4;
    course.expiryTime = 5;
    QTest::newRow("course") << QByteArray("course(OrvEngine::CourseInfo)") << QVariant::fromValue(course)
                            << SameValue(&sameCourse);

    LessonInfo lesson;
    lesson.lessonId = 7;
    lesson.className = QStringLiteral("lesson");
    lesson.teacherName = QStringLiteral("teacher");
    // Bit 62 is lost if the value passes through 32 bits. The 1 is widened before the shift,
    // because shifting an int that far is undefined.
    lesson.classAttribute = quint64(1) << 62;
    lesson.prelectResult = 3;
    lesson.startTime = 1700000000;
    lesson.prelectTimeLength = 2700;
    lesson.presetPublicCourseware = QStringLiteral("preset");
    QTest::newRow("lesson info") << QByteArray("lessonInfo(OrvEngine::LessonInfo)")
                                 << QVariant::fromValue(lesson) << SameValue(&sameLessonInfo);

    PublicCourseSearchResult result;
    result.school.schoolId = 1;
    result.school.name = QStringLiteral("school");
    // Copies the two records filled in above, so these lines have to come after them.
    result.course = course;
    result.lesson = lesson;
    result.serialNumber = QStringLiteral("SN");
    result.snIdentity = 2;
    result.userIdentity = 3;
    QTest::newRow("search result") << QByteArray("searchResult(OrvEngine::PublicCourseSearchResult)")
                                   << QVariant::fromValue(result) << SameValue(&sameSearchResult);

    // fromValue takes the type from its argument, so the variant holds a LessonRole and not an
    // int, as the signal's parameter requires.
    QTest::newRow("role") << QByteArray("role(OrvEngine::LessonRole)")
                          << QVariant::fromValue(SchoolHeadAssistant) << SameValue(&equalValues<LessonRole>);

    const Triples triples{{1, 10, 100}, {1, 10, 101}, {2, 20, 200}};
    QTest::newRow("lesson triples") << QByteArray("triples(std::vector<std::tuple<quint64,quint64,quint64>>)")
                                    << QVariant::fromValue(triples) << SameValue(&equalValues<Triples>);

    // The numbers 1 to 5 and the two names all differ, so fields swapped on the way would be
    // noticed.
    const TeacherChangedInfo change{1, 2, 3, 4, QStringLiteral("new"), 5, QStringLiteral("old")};
    QTest::newRow("teacher change") << QByteArray("teacherChanged(OrvEngine::TeacherChangedInfo)")
                                    << QVariant::fromValue(change) << SameValue(&sameTeacherChange);

    // The variant in the row keeps its own strong reference, so the object outlives this function.
    // The comparison is by address, which makes the lessonId irrelevant to the result; the same
    // goes for the other shared records below.
    auto snap = QSharedPointer<SnapshotLesson>::create();
    snap->lessonId = 9;
    QTest::newRow("snapshot lesson") << QByteArray(
                                            "snapshotLesson(QSharedPointer<OrvEngine::SnapshotLesson>)")
                                     << QVariant::fromValue(snap)
                                     << SameValue(&samePointee<QSharedPointer<SnapshotLesson>>);

    auto report = QSharedPointer<LessonStudyReport>::create();
    report->setReportUrl(QStringLiteral("http://r/1"));
    QTest::newRow("study report") << QByteArray("report(QSharedPointer<OrvEngine::LessonStudyReport>)")
                                  << QVariant::fromValue(report)
                                  << SameValue(&samePointee<QSharedPointer<LessonStudyReport>>);

    auto sns = QSharedPointer<LessonSNList>::create();
    sns->snList.insert(1, QStringLiteral("SN"));
    QTest::newRow("serial numbers") << QByteArray("snList(QSharedPointer<OrvEngine::LessonSNList>)")
                                    << QVariant::fromValue(sns)
                                    << SameValue(&samePointee<QSharedPointer<LessonSNList>>);

    const std::vector<ClusterID> clusters{ClusterID(5, CourseCluster), ClusterID(6, ClassCluster)};
    QTest::newRow("cluster ids") << QByteArray("clusters(std::vector<OrvEngine::ClusterID>)")
                                 << QVariant::fromValue(clusters)
                                 << SameValue(&equalValues<std::vector<ClusterID>>);

    // UINT64_MAX needs all 64 bits, so a narrower element type along the way would change it.
    const std::vector<uint64_t> schoolIds{1, 2, UINT64_MAX};
    QTest::newRow("school ids") << QByteArray("schoolIds(std::vector<uint64_t>)")
                                << QVariant::fromValue(schoolIds)
                                << SameValue(&equalValues<std::vector<uint64_t>>);

    auto userCount = QSharedPointer<GetUserNumberInClassroom::Response>::create();
    QTest::newRow("user count") << QByteArray("userCount(QSharedPointer<GetUserNumberInClassroom::Response>)")
                                << QVariant::fromValue(userCount)
                                << SameValue(
                                       &samePointee<QSharedPointer<GetUserNumberInClassroom::Response>>);
}

void tst_MetaTypes::valueCrossesThreadsIntact()
{
    QFETCH(QByteArray, signal);
    QFETCH(QVariant, sample);
    QFETCH(SameValue, same);

    // moc stores signatures in normalized form, so the text from the table is brought to that form
    // before it is looked up.
    const QByteArray signature = QMetaObject::normalizedSignature(signal.constData());
    const int index = Carrier::staticMetaObject.indexOfSignal(signature.constData());
    QVERIFY2(index >= 0, signature.constData());
    const QMetaMethod method = Carrier::staticMetaObject.method(index);
    const QByteArray connectable = "2" + signature; // what SIGNAL() makes of it

    // Declared before the objects that move into it, so it is destroyed after them.
    QThread worker;
    worker.start();
    Carrier source;
    Carrier back;
    auto echo = std::make_unique<Carrier>();
    auto note = std::make_unique<ThreadNote>();
    echo->moveToThread(&worker);
    note->moveToThread(&worker);
    // Declared after echo and note and so destroyed before them: the worker has stopped by the
    // time they are deleted from this thread. It also works when a QVERIFY below returns early,
    // which would otherwise destroy a QThread that is still running.
    struct StopWorker
    {
        QThread& thread;
        ~StopWorker()
        {
            thread.quit();
            thread.wait();
        }
    } stopWorker{worker};

    // Out to the worker and back to this thread, both legs queued.
    QVERIFY(
        connect(&source, connectable.constData(), echo.get(), connectable.constData(), Qt::QueuedConnection));
    // Forwards signal to signal, so the worker needs no slot of its own. The argument is copied
    // once for each queued leg, and each leg needs the type's name.
    QVERIFY(
        connect(echo.get(), connectable.constData(), &back, connectable.constData(), Qt::QueuedConnection));
    // A direct connection runs note() in the thread that emits echo's signal, which is what makes
    // the recorded thread tell where the relay took place.
    QVERIFY(connect(echo.get(), connectable.constData(), note.get(), SLOT(note()), Qt::DirectConnection));
    // Records the argument as a QVariant when back emits, which happens in this thread once its
    // events are processed.
    QSignalSpy spy(&back, connectable.constData());
    QVERIFY(spy.isValid());

    // Emits the signal through its meta-method, since the signal differs from row to row. The
    // argument is passed as a type name and a raw pointer into sample; the type name comes from
    // the method itself and must match what sample holds.
    QVERIFY(method.invoke(&source, Qt::DirectConnection,
                          QGenericArgument(method.parameterTypes().at(0).constData(), sample.constData())));
    // Keeps this thread's event loop turning while it waits, without which the queued return leg
    // would never be delivered. It gives up after 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 10000);
    // Without this, a relay that never left the test's thread would pass as well.
    QCOMPARE(note->lastThread(), &worker);
    QVERIFY(same(spy.at(0).at(0), sample));
}

QTEST_MAIN(tst_MetaTypes)
#include "tst_metatypes.moc"
