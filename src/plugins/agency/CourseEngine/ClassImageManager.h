#pragma once

#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace SQLite {
class Database;
}

namespace OrvEngine {

// The lessons' blackboard images: fetched from the service once per lesson, kept with a
// thumbnail in the "ClassImage" table and served from there.
//
// getImage may be called on any thread; the reply of the web request may arrive on any thread
// and is handed to the manager's thread, where the download runs and the row is written. A reply
// or download that ends after the manager has gone is dropped.
class ClassImageManager : public QObject
{
    Q_OBJECT

public:
    using DatabaseGetter = std::function<std::shared_ptr<SQLite::Database>()>;

    static constexpr int kThumbnailWidth = 70;
    static constexpr int kThumbnailHeight = 65;
    static constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
    // Larger pictures are not decoded.
    static constexpr qint64 kMaxImagePixels = 32 * 1024 * 1024;

    explicit ClassImageManager(QObject* parent = nullptr);
    ~ClassImageManager() override;

    ClassImageManager(const ClassImageManager&) = delete;
    ClassImageManager& operator=(const ClassImageManager&) = delete;

    void setDatabaseGetter(DatabaseGetter getter);
    // Creates the table, then serves images. Forgets the lessons of an earlier database: their
    // replies, still to come, are dropped.
    void attachDatabase(QMutex* storeMutex);

    // The full image (big) or its thumbnail; null while there is none. *failed tells whether the
    // answer is final: false while the image is being fetched (updatedImage follows), true when
    // the stored row was read or the fetch failed in this process. Before attachDatabase the
    // image is null and *failed is left as it is.
    QImage getImage(quint64 schoolId, quint64 lessonId, bool* failed, bool big);

signals:
    // The fetch for the lesson ended, stored or failed.
    void updatedImage(qulonglong lessonId);

private:
    // Lets a reply that arrives on another thread reach the manager only while it lives.
    struct Guard
    {
        QMutex mutex;
        ClassImageManager* manager = nullptr;
    };

    Q_INVOKABLE void onGetBlackboardImageFinished(qulonglong classid, QString urlImage, qulonglong addTime,
                                                  int networkError, int errorNo, const QString& errorString);

    void requestImage(quint64 schoolId, quint64 lessonId);
    // Marks the lesson failed for this process (or, with a stored empty row, done) and says so.
    void finishFinal(quint64 lessonId);

    std::shared_ptr<SQLite::Database> database() const;
    void createTable();
    static QByteArray makeThumbnail(const QByteArray& image);
    QImage readImageFromDB(const std::shared_ptr<SQLite::Database>& db, quint64 lessonId, bool big,
                           bool* failed);
    void writeImageToDB(quint64 lessonId, const QString& url, quint64 addTime, const QByteArray& image,
                        const QByteArray& sImage);

    DatabaseGetter m_getDatabase;
    // Guards m_getDatabase alone, which init may replace while a reader uses it.
    mutable QMutex m_getterMutex;
    QMutex* m_storeMutex = nullptr;
    // Guards m_pending; held for a whole getImage. Never taken together with the store mutex.
    QMutex m_mutex;
    std::atomic<bool> m_ready{false};
    const QString m_tableName;
    // Lesson -> false while its fetch runs, true once it failed (or found no image) in this process.
    QMap<quint64, bool> m_pending;
    // Bumped by attachDatabase; a reply of an earlier database is dropped.
    std::atomic<quint64> m_generation{0};
    std::shared_ptr<Guard> m_guard;
};

} // namespace OrvEngine
