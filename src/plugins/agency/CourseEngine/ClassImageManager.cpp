/*
 * Serves blackboard images from a database table and fetches those that have no row yet. A miss in
 * getImage marks the lesson in m_pending and posts a web request; its reply is queued to the
 * manager's thread, which downloads the picture, builds a thumbnail, writes the row and emits
 * updatedImage. Failures end in the same signal, with the lesson left marked as final. The
 * generation number ties each reply and download to the database it was started for, and the
 * shared Guard lets a late reply find out that the manager is gone.
 */
#include "ClassImageManager.h"
#include "CourseLogging.h"

#include "DataStore.h"

#include <OrvBase/OrvBaseUtils.h>

#include <OrvBase/OrvHttpManager.h>
#include <OrvBase/WebReplyEnvelope.h>
#include <OrvSqlCipherCppEngine/Database.h>
#include <OrvSqlCipherCppEngine/OrvSqlQuery.h>
#include <OrvUtils/FileDownloader.h>

#include <QBuffer>
#include <QDebug>
#include <QImageReader>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutexLocker>
#include <QUrl>

#include <exception>

namespace OrvEngine {

namespace {

const QString kPostPath = QStringLiteral("/mix/app/getBlackboardImg");
// The errno given to a reply that names another lesson than the one asked for.
constexpr int kOtherLessonErrorNo = -1;

// Decodes PNG or JPEG data, recognised by content; with a format, only data of that format.
QImage decodeImage(QByteArray data, const QByteArray& onlyFormat = QByteArray())
{
    const QByteArray format = OrvBaseUtils::imageFormatOf(data);
    if (format.isEmpty() || (!onlyFormat.isEmpty() && format != onlyFormat))
        return QImage();
    // The buffer reads from the by-value parameter, which outlives both buffer and reader.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // The size is read before the pixels are decoded, so an oversized picture is turned down
    // without allocating it. The product is computed in 64 bits: 8000 x 4000 gives 32000000 and
    // passes the limit of 33554432, 8000 x 4200 gives 33600000 and is refused, and 65536 x 65536
    // would already overflow an int.
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > ClassImageManager::kMaxImagePixels) {
        qCInfo(lcStore) << "blackboard image dimensions refused:" << size;
        return QImage();
    }
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

// Whether the reply's "clientClassId" names the lesson asked for. A number bigger than 2^53 comes
// rounded, so it is compared as the double it was read as.
bool namesLesson(const QJsonValue& id, quint64 lessonId)
{
    // For example, 9007199254740993 in the reply is read as 9007199254740992, and converting the
    // same lesson id to double rounds it alike, so the two still match.
    if (id.isDouble())
        return id.toDouble() == double(lessonId);
    if (id.isString()) {
        bool ok = false;
        // Text keeps all 64 bits, so this comparison is exact; empty or non-numeric text clears ok
        // and matches nothing.
        const quint64 value = id.toString().toULongLong(&ok);
        return ok && value == lessonId;
    }
    // A missing or null id ends up here and counts as another lesson.
    return false;
}

} // namespace

ClassImageManager::ClassImageManager(QObject* parent)
    : QObject(parent)
    , m_tableName(QStringLiteral("ClassImage"))
    , m_guard(std::make_shared<Guard>())
{
    m_guard->manager = this;
}

ClassImageManager::~ClassImageManager()
{
    // Waits for a reply callback that is handing a result over right now; later ones find no one.
    QMutexLocker locker(&m_guard->mutex);
    // The Guard outlives the manager for as long as a reply callback holds its shared pointer, so
    // that callback can still lock the mutex and read the null.
    m_guard->manager = nullptr;
}

void ClassImageManager::setDatabaseGetter(DatabaseGetter getter)
{
    QMutexLocker locker(&m_getterMutex);
    m_getDatabase = std::move(getter);
}

std::shared_ptr<SQLite::Database> ClassImageManager::database() const
{
    // The getter is copied under the mutex but called outside it, so a getter that blocks does not
    // hold up setDatabaseGetter.
    DatabaseGetter getter;
    {
        QMutexLocker locker(&m_getterMutex);
        getter = m_getDatabase;
    }
    return getter ? getter() : nullptr;
}

void ClassImageManager::attachDatabase(QMutex* storeMutex)
{
    m_storeMutex = storeMutex;
    // Fetches under way captured the previous number and fail the comparison from here on, so they
    // neither write to the new database nor touch m_pending.
    ++m_generation;
    {
        QMutexLocker locker(&m_mutex);
        m_pending.clear();
    }
    createTable();
    // Set last, so that on the first attach getImage queries nothing before table creation has
    // been attempted.
    m_ready.store(true);
}

QImage ClassImageManager::getImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big)
{
    if (!m_ready.load())
        return QImage();
    bool unused = false;
    // Callers may pass null for failed; the code below can then still write and test the flag.
    bool* isFinal = failed ? failed : &unused;
    // Taken before the mutex, as in createTable: getDatabase may wait for an init, which takes it.
    const std::shared_ptr<SQLite::Database> db = database();
    {
        // Held from the lookup to the insert: otherwise two threads could both miss the row and
        // both start a fetch for the same lesson.
        QMutexLocker locker(&m_mutex);
        const auto pending = m_pending.constFind(lessonId);
        if (pending != m_pending.cend()) {
            *isFinal = pending.value();
            return QImage();
        }
        const QImage image = readImageFromDB(db, lessonId, big, isFinal);
        // A row without a usable image is final too: the service had none, or it does not decode.
        if (!image.isNull() || *isFinal)
            return image;
        m_pending.insert(lessonId, false);
    }
    // The entry is in: a second ask waits for this fetch instead of starting one.
    requestImage(schoolId, lessonId);
    return QImage();
}

void ClassImageManager::requestImage(quint64 schoolId, quint64 lessonId)
{
    const QMap<QString, QVariant> form{
        {QStringLiteral("SID"), QString::number(schoolId)},
        {QStringLiteral("clientClassId"), QString::number(lessonId)},
    };
    // Captured on the asking thread, together with the Guard instead of this, because the reply
    // may come after another attach or after the manager's end.
    const quint64 generation = m_generation.load();
    const std::shared_ptr<Guard> guard = m_guard;
    OrvHttpManager::noSetHeaderCommonPost(
        kPostPath, form, QSharedPointer<CommonPostParamPod>::create(0, nullptr, false, false),
        [guard, lessonId, generation](QSharedPointer<ResponsePod> reply) {
            int networkError = reply->networkError;
            QString errorString = reply->errorString;
            int errorNo = WebReplyEnvelope::successErrorNo;
            QString url;
            quint64 addTime = 0;
            if (networkError == 0) {
                // The body is parsed only when the transfer succeeded; otherwise the transport's
                // own error text is kept.
                const WebReplyEnvelope envelope(reply->body);
                errorNo = envelope.errorNo();
                errorString = envelope.errorText();
                const QJsonObject data = envelope.data();
                // A success without data names no lesson: the lesson has no image, and its row says so.
                if (envelope.isSuccess() && !data.isEmpty()) {
                    // The row is always the requested lesson's: an answer about another one
                    // is a failure of this one.
                    const QJsonValue replyId = data.value(QStringLiteral("clientClassId"));
                    if (namesLesson(replyId, lessonId)) {
                        url = data.value(QStringLiteral("imgUrl")).toString();
                        addTime = quint64(data.value(QStringLiteral("addTime")).toInt(0));
                    } else {
                        errorNo = kOtherLessonErrorNo;
                        errorString =
                            QStringLiteral("reply for lesson %1").arg(replyId.toVariant().toString());
                    }
                }
            }
            if (networkError != 0 || errorNo != WebReplyEnvelope::successErrorNo) {
                qCInfo(lcStore).noquote() << QStringLiteral("networkError=%1, errorNo=%2, errorString=%3")
                                                 .arg(networkError)
                                                 .arg(errorNo)
                                                 .arg(errorString);
            }

            // Stays locked until the call is queued, so the manager cannot be destroyed between
            // the null check and the post. If it is destroyed later, Qt discards the queued call
            // along with its receiver.
            QMutexLocker locker(&guard->mutex);
            ClassImageManager* manager = guard->manager;
            if (!manager)
                return;
            // The downloader is the manager's child, so the rest runs in the manager's thread.
            QMetaObject::invokeMethod(
                manager,
                [manager, lessonId, url, addTime, networkError, errorNo, errorString, generation] {
                    // Checked in the manager's thread, since attachDatabase may have run while
                    // this call was waiting in the queue.
                    if (manager->m_generation.load() != generation)
                        return;
                    manager->onGetBlackboardImageFinished(lessonId, url, addTime, networkError, errorNo,
                                                          errorString);
                },
                Qt::QueuedConnection);
        });
}

void ClassImageManager::onGetBlackboardImageFinished(qulonglong classid, QString urlImage, qulonglong addTime,
                                                     int networkError, int errorNo,
                                                     const QString& errorString)
{
    if (networkError != 0 || errorNo != WebReplyEnvelope::successErrorNo) {
        qCInfo(lcStore) << "blackboard image request failed:" << networkError << errorNo << errorString;
        finishFinal(classid);
        return;
    }
    if (urlImage.isEmpty()) {
        qCInfo(lcStore) << "blackboard image of lesson" << classid << "url:" << urlImage
                        << "addTime:" << addTime;
        // The row with an empty image is a lasting answer: after a restart readImageFromDB finds
        // it and reports the result as final, with no new request. The error branches store
        // nothing, so a later process asks again.
        writeImageToDB(classid, QString(), addTime, QByteArray(), QByteArray());
        finishFinal(classid);
        return;
    }
    const QUrl address = DataStore::webUrl(urlImage);
    if (address.isEmpty()) {
        qCInfo(lcStore) << "blackboard image address refused for lesson" << classid;
        finishFinal(classid);
        return;
    }

    auto* downloader = new FileDownloader(address, this);
    downloader->setMaxBytes(kMaxImageBytes);
    // Captured anew because the download takes time too, and the database may be replaced before
    // it ends.
    const quint64 generation = m_generation.load();
    connect(downloader, &FileDownloader::finished, this,
            [this, downloader, classid, urlImage, addTime, generation] {
                // Deleted later, not at once, because the downloader is still emitting the signal
                // that runs this code.
                downloader->deleteLater();
                if (generation != m_generation.load())
                    return;
                const QByteArray image = downloader->downloadedData();
                // The row is written before the pending entry goes, so a getImage in between sees
                // the entry or the row and does not start a second fetch. An image that does not
                // decode is stored as well, with an empty thumbnail, which makes the answer final.
                writeImageToDB(classid, urlImage, addTime, image, makeThumbnail(image));
                {
                    QMutexLocker locker(&m_mutex);
                    m_pending.remove(classid);
                }
                // Emitted after m_mutex is released: a directly connected slot may call getImage,
                // which locks it again, and the mutex is not recursive.
                emit updatedImage(classid);
            });
    connect(downloader, &FileDownloader::error, this,
            [this, downloader, classid, generation](int code, const QString& text) {
                downloader->deleteLater();
                if (generation != m_generation.load())
                    return;
                qCInfo(lcStore) << "blackboard image download failed for lesson" << classid << code << text;
                finishFinal(classid);
            });
    downloader->startDownload();
}

void ClassImageManager::finishFinal(quint64 lessonId)
{
    {
        QMutexLocker locker(&m_mutex);
        // Overwrites the false put there by getImage; from now on getImage answers null and final
        // from the map without querying the table.
        m_pending.insert(lessonId, true);
    }
    emit updatedImage(lessonId);
}

void ClassImageManager::createTable()
{
    // Taken before the store mutex: getDatabase may wait for an init, which takes that mutex.
    const std::shared_ptr<SQLite::Database> db = database();
    if (!db)
        return;
    QMutexLocker locker(m_storeMutex);
    // IF NOT EXISTS keeps the images of earlier runs; the primary key allows one row per lesson.
    const QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (lessonId INT PRIMARY KEY NOT NULL,url "
                                       "TEXT,addTime INT,image MEDIUMBLOL,sImage MEDIUMBLOL);")
                            .arg(m_tableName);
    // An SQL failure is logged and goes no further, so attachDatabase still completes.
    try {
        db->exec(sql.toUtf8().constData());
    } catch (const std::exception& e) {
        qCInfo(lcStore) << "exception: " << e.what();
    }
}

QByteArray ClassImageManager::makeThumbnail(const QByteArray& image)
{
    const QImage decoded = decodeImage(image);
    if (decoded.isNull())
        return QByteArray();
    // The picture is stretched to exactly 70 x 65 whatever its shape: one of 1400 x 650 is shrunk
    // 20 times in width but 10 times in height.
    const QImage thumbnail =
        decoded.scaled(kThumbnailWidth, kThumbnailHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // Must remain PNG, since readImageFromDB rejects a thumbnail in another format.
    thumbnail.save(&buffer, "PNG");
    return encoded;
}

QImage ClassImageManager::readImageFromDB(const std::shared_ptr<SQLite::Database>& db, quint64 lessonId,
                                          bool big, bool* failed)
{
    *failed = false;
    if (!db)
        return QImage();
    OrvSQLite::OrvSqlQuery query(db);
    // Both variants put the picture in column 1, so the decoding below serves either; only the
    // requested blob is loaded.
    const QString sql = big ? QStringLiteral("SELECT url, image FROM %1 WHERE lessonId = :lessonId;")
                            : QStringLiteral("SELECT url, sImage FROM %1 WHERE lessonId = :lessonId;");
    if (!query.prepare(sql.arg(m_tableName)))
        return QImage();
    query.bindValue(QStringLiteral(":lessonId"), lessonId);
    // A failed query is treated like a missing row: failed stays false, and getImage goes on to
    // fetch the image.
    if (!query.exec() || !query.hasRow())
        return QImage();
    *failed = true;
    // The thumbnail is always PNG; the full image is whatever came, by its content.
    return decodeImage(query.value(1).toByteArray(), big ? QByteArray() : QByteArrayLiteral("png"));
}

void ClassImageManager::writeImageToDB(quint64 lessonId, const QString& url, quint64 addTime,
                                       const QByteArray& image, const QByteArray& sImage)
{
    const std::shared_ptr<SQLite::Database> db = database();
    if (!db)
        return;
    QMutexLocker locker(m_storeMutex);
    OrvSQLite::OrvSqlQuery query(db);
    // REPLACE lets a repeated fetch overwrite the lesson's earlier row instead of failing on the
    // primary key.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO %1 (lessonId, url, addTime, image, sImage) VALUES "
                                 "(:lessonId, :url, :addTime, :image, :sImage);")
                      .arg(m_tableName));
    query.bindValue(QStringLiteral(":lessonId"), lessonId);
    query.bindValue(QStringLiteral(":url"), url);
    query.bindValue(QStringLiteral(":addTime"), addTime);
    query.bindValue(QStringLiteral(":image"), image);
    query.bindValue(QStringLiteral(":sImage"), sImage);
    // Failure is only logged. After a finished download the pending entry is removed all the same,
    // so the next getImage finds no row and fetches again.
    if (!query.exec())
        qCInfo(lcStore) << "blackboard image not stored:" << query.lastError();
}

} // namespace OrvEngine
