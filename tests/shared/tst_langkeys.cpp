// Checks that both language files hold every text the programs look up:
// - every registered window (windowregistry.h) is created and translated;
//   each caption, label and hint that TranslateForm would apply, taken from
//   the window's design state, must have its key in both files;
// - every ReadString call in the sources with a literal section and a
//   literal key (the Messages texts, the Forms captions read by name, ...)
//   must have its key in both files.
#include <QDir>
#include <QDirIterator>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "ini/inifile.h"
#include "pubprocs.h"
#include "testhost.h"
#include "windowregistry.h"

using Key = QPair<QString, QString>;

namespace {

QString runtimeDir()
{
    return QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR"));
}

QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("VLM_SOURCE_DIR"));
}

const QStringList languageFiles = {QStringLiteral("vlmEnglish.ini"), QStringLiteral("vlmRussian.ini")};

QStringList missingKeys(const QList<Key> &keys, const QString &origin)
{
    QStringList missing;
    for (const QString &fileName : languageFiles) {
        const QString path = QDir(runtimeDir()).filePath(fileName);
        const vlm::IniFile ini(path);
        for (const Key &key : keys)
            if (!ini.ValueExists(key.first, key.second))
                missing << QStringLiteral("%1: [%2] %3 (%4)").arg(fileName, key.first, key.second, origin);
    }
    return missing;
}

}  // namespace

class TstLangKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void filesBesideThePrograms();
    void noKeyTwiceInASection();
    void windows_data();
    void windows();
    void lookupsInSources();

private:
    QTemporaryDir m_settingsDir;
};

void TstLangKeys::initTestCase()
{
    QVERIFY(!runtimeDir().isEmpty() && !sourceDir().isEmpty());
    useOwnSettings(m_settingsDir);
}

void TstLangKeys::filesBesideThePrograms()
{
    for (const QString &fileName : languageFiles) {
        QFile copy(QDir(runtimeDir()).filePath(fileName));
        QFile source(QDir(sourceDir()).filePath(QStringLiteral("lang/") + fileName));
        QVERIFY2(copy.open(QIODevice::ReadOnly), qPrintable(copy.fileName()));
        QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(source.fileName()));
        QCOMPARE(copy.readAll(), source.readAll());
    }
}

void TstLangKeys::noKeyTwiceInASection()
{
    // The first of two equal keys wins: a second one is dead text that
    // a translator would edit in vain.
    for (const QString &fileName : languageFiles) {
        QFile file(QDir(sourceDir()).filePath(QStringLiteral("lang/") + fileName));
        QVERIFY2(file.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(file.fileName()));
        QString section;
        QSet<QString> seen;
        QStringList repeated;
        int lineNo = 0;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            ++lineNo;
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                section = line.toLower();
                continue;
            }
            const int eq = line.indexOf(QLatin1Char('='));
            if (line.startsWith(QLatin1Char(';')) || eq <= 0)
                continue;
            const QString key = section + line.left(eq).trimmed().toLower();
            if (seen.contains(key))
                repeated << QStringLiteral("%1:%2: %3").arg(fileName).arg(lineNo).arg(line);
            seen.insert(key);
        }
        QVERIFY2(repeated.isEmpty(), qPrintable(repeated.join(QLatin1Char('\n'))));
    }
}

void TstLangKeys::windows_data()
{
    QTest::addColumn<int>("index");
    const auto &windows = vlm::registeredWindows();
    if (windows.isEmpty())
        QSKIP("this library registers no window");
    for (int i = 0; i < windows.size(); ++i)
        QTest::newRow(windows.at(i).name) << i;
}

void TstLangKeys::windows()
{
    QFETCH(int, index);
    const vlm::RegisteredWindow entry = vlm::registeredWindows().at(index);

    // No language file, no connection: the window shows its design texts.
    QTemporaryDir empty;
    TestHost host(empty.path());
    vlm::LoadLanguage();

    QList<Key> keys;
    QSet<QWidget *> translated;
    vlm::setTranslateFormObserver([&](QWidget *window) {
        translated.insert(window);
        keys += vlm::TranslationTargets(window);
    });
    QPointer<QWidget> window = entry.create();
    QVERIFY(window);
    // A window that translates itself later (when shown or activated) is
    // translated here from its design state.
    if (!translated.contains(window.data()))
        vlm::TranslateForm(window.data());
    vlm::setTranslateFormObserver({});
    delete window.data();

    QVERIFY2(!keys.isEmpty(), "the window translates nothing");
    const QStringList missing = missingKeys(keys, QString::fromLatin1(entry.name));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

void TstLangKeys::lookupsInSources()
{
    // ReadString(<section>, <key>, ...) with both as string literals, in any
    // of the usual spellings: "x", u"x"_s, QStringLiteral("x"), QLatin1String("x").
    const QString literal = QStringLiteral(
        "(?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromUtf8|QString)\\s*\\(\\s*)?"
        "u?\"((?:[^\"\\\\]|\\\\.)*)\"\\s*\\)?(?:_s|_L1)?");
    const QRegularExpression call(QStringLiteral("ReadString\\s*\\(\\s*") + literal
                                  + QStringLiteral("\\s*,\\s*") + literal);

    const QRegularExpression platformText(QStringLiteral("\\buiText\\s*\\(\\s*\"([A-Za-z]+)\""));

    QList<Key> keys;
    QStringList origins;
    for (const char *area : {"shared", "client", "admin", "platform"}) {
        QDirIterator it(QDir(sourceDir()).filePath(QLatin1String(area)), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            auto matches = call.globalMatch(text);
            while (matches.hasNext()) {
                const auto m = matches.next();
                keys << Key(m.captured(1), m.captured(2));
                origins << QDir(sourceDir()).relativeFilePath(path);
            }
            // The platform's texts: uiText("<key>", ...) reads Messages.
            auto platformTexts = platformText.globalMatch(text);
            while (platformTexts.hasNext()) {
                keys << Key(QStringLiteral("Messages"), platformTexts.next().captured(1));
                origins << QDir(sourceDir()).relativeFilePath(path);
            }
        }
    }
    // The scan must see the lookups it is known to have.
    QVERIFY(keys.contains(Key(QStringLiteral("Messages"), QStringLiteral("Autologon"))));
    QVERIFY(keys.contains(Key(QStringLiteral("Messages"), QStringLiteral("Seconds"))));
    QVERIFY(keys.contains(Key(QStringLiteral("Messages"), QStringLiteral("NoConnection"))));

    QStringList missing;
    for (int i = 0; i < keys.size(); ++i)
        missing += missingKeys({keys.at(i)}, origins.at(i));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TstLangKeys)
#include "tst_langkeys.moc"
