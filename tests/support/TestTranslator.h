#pragma once

// A catalogue for the engine's translation ids that shows in every text which id was looked up
// and the numbers filled into it.

#include <QCoreApplication>
#include <QHash>
#include <QString>
#include <QTranslator>

// Installed while it lives. An id with numbers reads as the id followed by its placeholders
// (":%n" for a plural form, ":%1" or ":%1:%2" for arg()), so "ID_CourseInfo_LessThanHM" filled
// with 1 and 0 reads "ID_CourseInfo_LessThanHM:1:0". Every other id is left untranslated, so it
// reads as itself, as without a catalogue.
class TestTranslator : public QTranslator
{
public:
    TestTranslator()
    {
        for (const char* id : {"ID_CourseInfo_LessThan", "ID_CourseInfo_StartLessThan"})
            m_texts.insert(id, QString::fromLatin1(id) + QStringLiteral(":%n"));
        for (const char* id : {"ID_CourseInfo_XM", "ID_CourseInfo_XH"})
            m_texts.insert(id, QString::fromLatin1(id) + QStringLiteral(":%1"));
        for (const char* id :
             {"ID_CourseInfo_LessThanHM", "ID_CourseInfo_StartLessThanHM", "ID_CourseInfo_XHM"})
            m_texts.insert(id, QString::fromLatin1(id) + QStringLiteral(":%1:%2"));
        QCoreApplication::installTranslator(this);
    }
    ~TestTranslator() override { QCoreApplication::removeTranslator(this); }

    TestTranslator(const TestTranslator&) = delete;
    TestTranslator& operator=(const TestTranslator&) = delete;

    // A null text lets Qt fall back to the id itself.
    QString translate(const char*, const char* sourceText, const char*, int) const override
    {
        return m_texts.value(QByteArray(sourceText));
    }
    bool isEmpty() const override { return false; }

private:
    QHash<QByteArray, QString> m_texts;
};
