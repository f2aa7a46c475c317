/*
 * Drives the lesson picture path of the store against a local HTTP server. The first ask returns a
 * null image and posts to the blackboard service; the picture named in the reply is downloaded and
 * stored, and updatedLessonImage announces the outcome, good or bad. The tests script the replies
 * in m_answers, wait for that signal, then check later asks, the database row and the request
 * counts. The flag called failed really means that the answer is final: it is true with a served
 * picture as well. Store and folder are new for each test, while the server is shared.
 */
#include "ClassImageManager.h"
#include "DataStore.h"
#include "LocalHttpServer.h"
#include "StoreTestSupport.h"
#include "WorkerThread.h"

#include <OrvBase/OrvHttpManager.h>
#include <OrvCoreEngine/CoreEngine.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>

#include <QImageWriter>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

using OrvEngine::ClassImageManager;
using OrvEngine::CoreEngine;
using OrvEngine::DataStore;
using Route = LocalHttpServer::Route;

namespace {

const quint64 kUid = 12345;
const quint64 kSchool = 501;
const quint64 kLesson = 900001;
const QByteArray kPostPath = "/mix/app/getBlackboardImg";

// A picture whose pixels differ, so that a wrong scaling or a mixed-up image shows.
QImage pattern(const QSize& size)
{
    // Red grows with x, green with y, and blue mixes both. The division is integral: in a picture
    // 200 wide, x = 100 gives red 127 and x = 199 gives 253.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgb(x * 255 / size.width(), y * 255 / size.height(), (x ^ y) & 0xff));
    }
    return image;
}

// The blackboard service's answer, with an error text as the service gives one.
Route answer(int errorNo, const QJsonObject& data = QJsonObject())
{
    return Route(200, "application/json", LocalHttpServer::serviceReply(errorNo, data, QStringLiteral("e")));
}

QJsonObject imageData(quint64 lesson, const QString& url)
{
    // QJsonObject has no unsigned 64-bit value, so the id travels as a double. That is exact up to
    // 2^53, far above the ids used here.
    return {{QStringLiteral("clientClassId"), double(lesson)},
            {QStringLiteral("imgUrl"), url},
            {QStringLiteral("addTime"), 1700000000}};
}

// The exists field tells a missing row from a row with an empty url, which is how an answer
// without a picture is stored.
struct StoredRow
{
    bool exists = false;
    QString url;
    qint64 addTime = 0;
    QByteArray image;
};

enum class Asker
{
    QtThread,
    PlainThread,
};

} // namespace

Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(Asker)

class tst_ClassImageManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void imageIsFetchedOnceAndServedFromTheStore_data();
    void imageIsFetchedOnceAndServedFromTheStore();
    void failuresAreFinalInTheProcess_data();
    void failuresAreFinalInTheProcess();
    void storedAnswerWithoutImageIsFinalAcrossRestarts_data();
    void storedAnswerWithoutImageIsFinalAcrossRestarts();
    void nothingIsAskedBeforeInit();
    void replyOnAnotherThread_data();
    void replyOnAnotherThread();
    void replyAfterTheManagerIsGone_data();
    void replyAfterTheManagerIsGone();

private:
    void openStore();
    void reopenStore();
    // Passes on to the store's getLessonImage, whose argument order differs: there the school
    // comes first and the size choice last.
    QImage ask(quint64 lesson, bool big, bool* failed, quint64 school = kSchool);
    StoredRow storedRow(quint64 lesson) const;
    QString imageUrl(const QString& path) const { return m_http.url(path).toString(); }

    LocalHttpServer m_http;
    CoreEngine m_core;
    // Blackboard answers by the lesson id asked for.
    QHash<QString, Route> m_answers;
    // Picture bytes by address path.
    QHash<QString, QByteArray> m_served;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Declared after the folder and therefore destroyed before it, so the store is gone before its
    // files are removed.
    std::unique_ptr<DataStore> m_store;
};

void tst_ClassImageManager::initTestCase()
{
    // Keeps a proxy configured on the machine from taking the requests meant for the local server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_http.listen());
    // The address is looked up through a function, so it follows whatever the core engine holds at
    // the time, and is empty when there is no core engine.
    OrvHttpManager::setWebBaseUrlSource([] {
        CoreEngine* core = CoreEngine::instance();
        return core ? core->webBaseUrl() : QString();
    });
    m_core.setWebBaseUrl(m_http.baseUrl());

    // The reply is looked up when the request arrives, so a test can script it after this set-up.
    // A lesson without an entry gets errno 2, which counts as a failure.
    m_http.setHandler(kPostPath, [this](const LocalHttpServer::Request& request) {
        return m_answers.value(request.form().value(QStringLiteral("clientClassId")), answer(2));
    });
    m_served.insert(QStringLiteral("/img/board.png"),
                    LocalHttpServer::encodedImage(pattern(QSize(200, 150)), "PNG"));
    m_served.insert(QStringLiteral("/img/board.jpg"),
                    LocalHttpServer::encodedImage(pattern(QSize(200, 150)), "JPEG"));
    // The address's suffix says nothing of the content.
    m_served.insert(QStringLiteral("/img/png-named.jpg"),
                    LocalHttpServer::encodedImage(pattern(QSize(90, 40)), "PNG"));
    m_served.insert(QStringLiteral("/img/large.png"),
                    LocalHttpServer::encodedImage(pattern(QSize(1600, 1200)), "PNG"));
    // Every picture is sent as image/png, the JPEG too, so the content type is as little help as
    // the suffix and the format has to come from the bytes.
    for (auto it = m_served.cbegin(); it != m_served.cend(); ++it)
        m_http.setRoute(it.key().toUtf8(), Route(200, "image/png", it.value()));
    // Status and content type both look right here; the body alone shows that it is no picture.
    m_http.setRoute("/img/text", Route(200, "image/png", "<html>no picture</html>"));
    QByteArray huge = LocalHttpServer::encodedImage(pattern(QSize(4, 4)), "PNG");
    // A valid small PNG followed by as many zero bytes as the cap allows, so the total is over the
    // cap by the size of the PNG. As the start is a real picture, a refusal comes from the length
    // and not from decoding.
    huge.append(int(ClassImageManager::kMaxImageBytes), '\0');
    m_http.setRoute("/img/huge.png", Route(200, "image/png", huge, false));
}

void tst_ClassImageManager::init()
{
    QVERIFY(StoreTest::useFreshFolder(m_dir));
    m_answers.clear();
    // The server outlives the single test, so its request log has to start empty for the counts to
    // hold.
    m_http.clearRequests();
    openStore();
}

void tst_ClassImageManager::cleanup()
{
    // The store goes first, so dropping the held replies finds no manager waiting for them.
    m_store.reset();
    m_http.dropHeld();
}

void tst_ClassImageManager::openStore()
{
    m_store = std::make_unique<DataStore>();
    m_store->init(kUid);
}

// Stands for a restart of the process: what the manager kept in memory is lost, the database file
// stays. The old store is destroyed before the new one is created, so the two never have the file
// open together.
void tst_ClassImageManager::reopenStore()
{
    m_store.reset();
    openStore();
}

QImage tst_ClassImageManager::ask(quint64 lesson, bool big, bool* failed, quint64 school)
{
    return m_store->getLessonImage(school, lesson, failed, big);
}

StoredRow tst_ClassImageManager::storedRow(quint64 lesson) const
{
    // Reads through the static database access of DataStore, so a store has to be open when this
    // is called.
    OrvSQLite::OrvSqlQuery query(DataStore::getDatabase());
    StoredRow row;
    if (!query.prepare(QStringLiteral("SELECT url, addTime, image FROM ClassImage WHERE lessonId = :id;")))
        return row;
    query.bindValue(QStringLiteral(":id"), lesson);
    // The columns are read straight after exec() without a step to the next row, so the query
    // already stands on its first row.
    if (query.exec() && query.hasRow()) {
        row.exists = true;
        row.url = query.value(0).toString();
        row.addTime = query.value(1).toLongLong();
        row.image = query.value(2).toByteArray();
    }
    return row;
}

void tst_ClassImageManager::imageIsFetchedOnceAndServedFromTheStore_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    QTest::newRow("png") << "/img/board.png" << QSize(200, 150);
    QTest::newRow("jpeg") << "/img/board.jpg" << QSize(200, 150);
    QTest::newRow("png at a .jpg address") << "/img/png-named.jpg" << QSize(90, 40);
    QTest::newRow("large png") << "/img/large.png" << QSize(1600, 1200);
}

void tst_ClassImageManager::imageIsFetchedOnceAndServedFromTheStore()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // The test encodes its own JPEG, so the writer's formats are what matters. Matching on
    // board.jpg leaves the row with a PNG at a .jpg address running.
    if (path.endsWith(QLatin1String("board.jpg")) && !QImageWriter::supportedImageFormats().contains("jpeg"))
        QSKIP("no JPEG support in this Qt");
    m_answers.insert(QString::number(kLesson), answer(1, imageData(kLesson, imageUrl(path))));
    // Connected before the first ask, so the signal cannot be missed.
    QSignalSpy updated(m_store.get(), &DataStore::updatedLessonImage);

    // Two asks before the reply: one post, and neither answer is final.
    bool failed = true;
    // The flag is preset to true, so reading false afterwards proves that the call wrote it. Where
    // true is expected, the tests preset false for the same reason.
    QVERIFY(ask(kLesson, true, &failed).isNull());
    QVERIFY(!failed);
    failed = true;
    QVERIFY(ask(kLesson, false, &failed).isNull());
    QVERIFY(!failed);

    // The big and the small ask share one fetch, so a single signal answers both.
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 20000);
    QCOMPARE(updated.at(0).at(0).toULongLong(), kLesson);
    QCOMPARE(m_http.requestCount(kPostPath), 1);
    const QMap<QString, QString> form = m_http.requests().first().form();
    QCOMPARE(form.value(QStringLiteral("SID")), QString::number(kSchool));
    QCOMPARE(form.value(QStringLiteral("clientClassId")), QString::number(kLesson));
    QCOMPARE(m_http.requestCount(path.toUtf8()), 1);

    const StoredRow row = storedRow(kLesson);
    QVERIFY(row.exists);
    QCOMPARE(row.url, imageUrl(path));
    QCOMPARE(row.addTime, 1700000000);
    // The bytes as they came.
    QCOMPARE(row.image, m_served.value(path));

    // Round 0 asks the store that did the fetching, round 1 a reopened one that has just the file
    // to go by.
    for (int round = 0; round < 2; ++round) {
        failed = false;
        const QImage big = ask(kLesson, true, &failed);
        // True although a picture came back: the flag says that asking again will change nothing.
        QVERIFY(failed);
        QCOMPARE(big.size(), size);
        // Decoding may give another pixel format than the store returns, so both sides are
        // converted first. The reference is the stored bytes, not the drawn pattern, so JPEG
        // losses do not matter.
        QCOMPARE(big.convertToFormat(QImage::Format_RGB32),
                 QImage::fromData(row.image).convertToFormat(QImage::Format_RGB32));
        failed = false;
        const QImage small = ask(kLesson, false, &failed);
        QVERIFY(failed);
        // The thumbnail has one fixed size whatever the shape of the picture: 90 by 40 and 1600 by
        // 1200 end up alike.
        QCOMPARE(small.size(),
                 QSize(ClassImageManager::kThumbnailWidth, ClassImageManager::kThumbnailHeight));
        // Served from the file, also after a restart.
        reopenStore();
    }
    QCOMPARE(m_http.requestCount(kPostPath), 1);
    QCOMPARE(m_http.requestCount(path.toUtf8()), 1);
}

void tst_ClassImageManager::failuresAreFinalInTheProcess_data()
{
    QTest::addColumn<Route>("reply");

    QTest::newRow("http error") << Route(500, "application/json", "{}");
    QTest::newRow("errno not 1") << answer(2);
    QTest::newRow("not JSON") << Route(200, "text/html", "<html>");
    // The address leads to a good picture, so the row fails on the lesson id alone. The picture
    // must not be filed under either lesson.
    QTest::newRow("reply for another lesson")
        << answer(1, imageData(kLesson + 1, imageUrl("/img/board.png")));
    QJsonObject withoutId = imageData(kLesson, imageUrl("/img/board.png"));
    withoutId.remove(QStringLiteral("clientClassId"));
    QTest::newRow("reply naming no lesson") << answer(1, withoutId);
    // No route is set for this path, so the post succeeds and the download is what fails.
    QTest::newRow("download not found") << answer(1, imageData(kLesson, imageUrl("/img/missing.png")));
    // The address comes from the reply, and one that is not a web address must end as a failure,
    // without a local file being read into the store.
    QTest::newRow("file address") << answer(1, imageData(kLesson, QStringLiteral("file:///etc/hostname")));
    QTest::newRow("ftp address") << answer(1, imageData(kLesson, QStringLiteral("ftp://127.0.0.1/a.png")));
    QTest::newRow("download over the cap") << answer(1, imageData(kLesson, imageUrl("/img/huge.png")));
}

void tst_ClassImageManager::failuresAreFinalInTheProcess()
{
    QFETCH(Route, reply);
    m_answers.insert(QString::number(kLesson), reply);
    QSignalSpy updated(m_store.get(), &DataStore::updatedLessonImage);

    bool failed = true;
    QVERIFY(ask(kLesson, true, &failed).isNull());
    QVERIFY(!failed);
    // The signal comes for failures too, so a caller who is waiting learns that the answer is now
    // final.
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 20000);
    QCOMPARE(updated.at(0).at(0).toULongLong(), kLesson);

    // The failure was met by a big ask, yet it holds for both sizes, and the count below shows
    // that neither sent another post.
    for (const bool big : {true, false}) {
        failed = false;
        QVERIFY(ask(kLesson, big, &failed).isNull());
        QVERIFY(failed);
    }
    QCOMPARE(m_http.requestCount(kPostPath), 1);
    // Nothing is stored, for this lesson or any other the reply named.
    QVERIFY(!storedRow(kLesson).exists);
    QVERIFY(!storedRow(kLesson + 1).exists);
    // A missing id reads as 0 from JSON, so a row under lesson 0 would mean that the nameless
    // reply had been filed.
    QVERIFY(!storedRow(0).exists);

    // A new process asks again.
    reopenStore();
    // The first spy watched the store that has just been destroyed, so the new one needs its own.
    // The request log was not cleared, hence the count of 2 below.
    QSignalSpy again(m_store.get(), &DataStore::updatedLessonImage);
    QVERIFY(ask(kLesson, false, &failed).isNull());
    QVERIFY(!failed);
    QTRY_COMPARE_WITH_TIMEOUT(again.count(), 1, 20000);
    QCOMPARE(m_http.requestCount(kPostPath), 2);
}

void tst_ClassImageManager::storedAnswerWithoutImageIsFinalAcrossRestarts_data()
{
    QTest::addColumn<Route>("reply");
    QTest::addColumn<QString>("url");

    QTest::newRow("empty address") << answer(1, imageData(kLesson, QString())) << QString();
    // Unlike the failing reply whose data lacks the id, this one has no data at all, and it is
    // stored as "no picture" with an empty url.
    QTest::newRow("no data") << answer(1) << QString();
    // The download itself succeeds, so the address is stored with the row, but later asks still
    // give a null image.
    QTest::newRow("download is no picture")
        << answer(1, imageData(kLesson, imageUrl("/img/text"))) << imageUrl("/img/text");
}

void tst_ClassImageManager::storedAnswerWithoutImageIsFinalAcrossRestarts()
{
    QFETCH(Route, reply);
    QFETCH(QString, url);
    m_answers.insert(QString::number(kLesson), reply);
    QSignalSpy updated(m_store.get(), &DataStore::updatedLessonImage);

    bool failed = true;
    QVERIFY(ask(kLesson, false, &failed).isNull());
    QVERIFY(!failed);
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 20000);
    // Read as soon as the signal is seen, so the row has to be written before the signal goes out.
    QCOMPARE(storedRow(kLesson).url, url);
    QVERIFY(storedRow(kLesson).exists);

    // Round 0 is answered by the running store and round 1 after a reopening. The single post at
    // the end shows that the row alone is enough to stop a new request.
    for (int round = 0; round < 2; ++round) {
        for (const bool big : {true, false}) {
            failed = false;
            QVERIFY(ask(kLesson, big, &failed).isNull());
            QVERIFY(failed);
        }
        reopenStore();
    }
    QCOMPARE(m_http.requestCount(kPostPath), 1);
}

void tst_ClassImageManager::nothingIsAskedBeforeInit()
{
    // Both lessons have a usable answer, so a request sent too early would go through and show in
    // the log.
    m_answers.insert(QString::number(kLesson), answer(1, imageData(kLesson, QString())));
    m_answers.insert(QString::number(kLesson + 1), answer(1, imageData(kLesson + 1, QString())));
    {
        DataStore fresh;
        // Trying both presets shows that the flag is left untouched before init; a single one
        // could match a written value by chance.
        for (const bool sentinel : {true, false}) {
            bool failed = sentinel;
            QVERIFY(fresh.getLessonImage(kSchool, kLesson, &failed, true).isNull());
            QCOMPARE(failed, sentinel);
        }
        QVERIFY(fresh.getLessonImage(kSchool, kLesson, nullptr, false).isNull());
    }

    // A null flag is allowed once ready too.
    QSignalSpy updated(m_store.get(), &DataStore::updatedLessonImage);
    // The ask for the second lesson also serves as a marker: by the time its signal arrives, a
    // post for the first lesson would be in the request log.
    QVERIFY(ask(kLesson + 1, true, nullptr).isNull());
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, 20000);
    // Only the lesson asked for once the store was ready went out.
    const QVector<LocalHttpServer::Request> requests = m_http.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().form().value(QStringLiteral("clientClassId")), QString::number(kLesson + 1));
}

void tst_ClassImageManager::replyOnAnotherThread_data()
{
    QTest::addColumn<Asker>("asker");
    // The reply comes back on the asking thread, or on the network thread when it runs no loop.
    QTest::newRow("client thread") << Asker::QtThread;
    QTest::newRow("thread without event loop") << Asker::PlainThread;
}

void tst_ClassImageManager::replyOnAnotherThread()
{
    QFETCH(Asker, asker);
    // The three lessons end differently: a picture, a stored answer without one, and a failure
    // with errno 3.
    const quint64 lessons[] = {kLesson, kLesson + 1, kLesson + 2};
    m_answers.insert(QString::number(lessons[0]),
                     answer(1, imageData(lessons[0], imageUrl("/img/board.png"))));
    m_answers.insert(QString::number(lessons[1]), answer(1, imageData(lessons[1], QString())));
    m_answers.insert(QString::number(lessons[2]), answer(3));
    QSignalSpy updated(m_store.get(), &DataStore::updatedLessonImage);

    Worker worker;
    const auto askAll = [this, &lessons](bool* allFinal, bool* anyImage) {
        *allFinal = true;
        *anyImage = false;
        // In the || below the ask stands on the left, so it runs for each lesson even once a
        // picture was found.
        for (const quint64 lesson : lessons) {
            bool failed = false;
            *anyImage = !ask(lesson, true, &failed).isNull() || *anyImage;
            *allFinal = *allFinal && failed;
        }
    };
    bool allFinal = true;
    bool anyImage = true;
    // Either way the asking is over before the flags are read: run() has to return after the work
    // is done, and join() waits for the plain thread.
    if (asker == Asker::QtThread)
        worker.run([&] { askAll(&allFinal, &anyImage); });
    else
        std::thread([&] { askAll(&allFinal, &anyImage); }).join();
    QVERIFY(!allFinal);
    QVERIFY(!anyImage);
    // Meanwhile the manager's own thread asks too.
    bool failed = true;
    // The same lesson in the other size, while the first ask may still be under way. It must join
    // that fetch, which is why the count below is three posts for four asks.
    QVERIFY(ask(lessons[0], false, &failed).isNull());
    QVERIFY(!failed);

    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 3, 20000);
    QCOMPARE(m_http.requestCount(kPostPath), 3);
    // Asked from the worker in both rows, so final answers and the picture are also served away
    // from the manager's own thread.
    worker.run([&] { askAll(&allFinal, &anyImage); });
    QVERIFY(allFinal);
    QVERIFY(anyImage);
    QCOMPARE(ask(lessons[0], true, &failed).size(), QSize(200, 150));
}

void tst_ClassImageManager::replyAfterTheManagerIsGone_data()
{
    QTest::addColumn<Route>("reply");
    // True holds back the blackboard reply itself. False lets it through, so that the picture
    // download is what is held.
    QTest::addColumn<bool>("holdReply");

    QTest::newRow("failure reply") << answer(2) << true;
    QTest::newRow("http error") << Route(500, "application/json", "{}") << true;
    QTest::newRow("image reply") << answer(1, imageData(kLesson, imageUrl("/img/held.png"))) << true;
    QTest::newRow("empty reply") << answer(1, imageData(kLesson, QString())) << true;
    QTest::newRow("download under way") << answer(1, imageData(kLesson, imageUrl("/img/held.png"))) << false;
}

void tst_ClassImageManager::replyAfterTheManagerIsGone()
{
    QFETCH(Route, reply);
    QFETCH(bool, holdReply);
    reply.hold = holdReply;
    m_answers.insert(QString::number(kLesson), reply);
    Route heldImage(200, "image/png", LocalHttpServer::encodedImage(pattern(QSize(20, 20)), "PNG"));
    heldImage.hold = true;
    m_http.setRoute("/img/held.png", heldImage);

    bool failed = true;
    // The counter keeps running from test to test, so the checks compare with its value at the
    // start.
    const quint64 callbacks = OrvHttpManager::callbacksRun();
    // Asked from a client thread, so that the reply arrives on another thread than the manager's.
    Worker client;
    client.run([&] { ask(kLesson, true, &failed); });
    QVERIFY(!failed);
    // One held request in either case: the post, or the download that followed it.
    QTRY_COMPARE_WITH_TIMEOUT(m_http.heldCount(), 1, 20000);
    // The download can be held only if the post's callback has already run, so the count is one up
    // here.
    if (!holdReply)
        QCOMPARE(OrvHttpManager::callbacksRun(), callbacks + 1);

    // The manager is destroyed while a request is still open, and the reply is released after
    // that. The other order could let the reply find it alive.
    m_store.reset();
    m_http.releaseHeld();
    // For a held reply this waits for the post's callback. In the download row the count was
    // reached earlier, so the check passes at once.
    QTRY_COMPARE_WITH_TIMEOUT(OrvHttpManager::callbacksRun(), callbacks + 1, 20000);
    // Delivers calls the callback may have queued for this thread, so late work would show in the
    // checks that follow.
    QCoreApplication::processEvents();
    // Nothing went on for the gone manager: no download, no row.
    QCOMPARE(m_http.requestCount("/img/held.png"), holdReply ? 0 : 1);

    // The row is read through an open store. It is the same folder and user as before, so a row
    // written late would be found.
    openStore();
    QVERIFY(!storedRow(kLesson).exists);
}

QTEST_MAIN(tst_ClassImageManager)
#include "tst_classimagemanager.moc"
