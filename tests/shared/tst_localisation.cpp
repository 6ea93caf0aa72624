/*
 * Tests the localisation helpers against language files the test writes itself. LoadLanguage is
 * expected to choose vlmEnglish.ini or vlmRussian.ini, the help folder and the default locale from
 * the stored "Language" setting. TranslateForm is expected to replace the window caption from
 * [Forms], keyed by window title, and labels and hints from [Labels] and [Hints], keyed by object
 * name, for some kinds of component only. TranslationTargets lists the keys a window would look
 * up. Per-user settings are redirected once in initTestCase and cleared before every test, and
 * each test builds a TestHost on a folder and calls LoadLanguage before anything reads texts.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDesktopServices>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QDateEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "db/connection.h"
#include "pubprocs.h"
#include "text/uitext.h"
#include "testhost.h"

namespace {

// Stands for a data-aware check box: a class derived from QCheckBox.
class DataCheckBox : public QCheckBox
{
public:
    using QCheckBox::QCheckBox;
};

// Creates a T owned by parent with the given object name, which is the key TranslateForm looks up;
// the text is set only on buttons, labels and line edits, so for other kinds the text argument is
// ignored.
template <typename T>
T *named(QWidget *parent, const char *name, const QString &text = QString())
{
    auto *w = new T(parent);
    w->setObjectName(QLatin1String(name));
    if constexpr (std::is_base_of_v<QAbstractButton, T> || std::is_base_of_v<QLabel, T>
                  || std::is_base_of_v<QLineEdit, T>)
        w->setText(text);
    return w;
}

// A window holding each kind of component, with design texts "design <name>".
struct Fixture {
    QDialog window;
    QPushButton *button;
    QCommandLinkButton *bitmapButton;
    QLabel *label;
    QCheckBox *check;
    DataCheckBox *dataCheck;
    QRadioButton *radio;
    QGroupBox *group;
    QFrame *panel;
    QLineEdit *edit;
    QComboBox *combo;
    QToolButton *speed;
    QTabWidget *tabs;
    QWidget *page;
    QMenuBar *menuBar;
    QMenu *menu;
    QAction *action;
    // Has empty entries in both [Labels] and [Hints] of fullFile, to show that an empty value
    // changes nothing.
    QPushButton *untouched;
    // A label showing only a pixmap, with an empty text.
    QLabel *picture;

    // The window title "Fixture" is the [Forms] key for the window caption.
    Fixture()
    {
        window.setWindowTitle(QStringLiteral("Fixture"));
        auto *layout = new QVBoxLayout(&window);
        group = new QGroupBox(QStringLiteral("design group"), &window);
        group->setObjectName(QStringLiteral("group"));
        layout->addWidget(group);
        auto *inner = new QVBoxLayout(group);
        // Components sit on other controls too; all belong to the window.
        button = named<QPushButton>(group, "button", QStringLiteral("design button"));
        inner->addWidget(button);
        bitmapButton = named<QCommandLinkButton>(&window, "bitmapButton", QStringLiteral("design bitmapButton"));
        label = named<QLabel>(&window, "label", QStringLiteral("design label"));
        check = named<QCheckBox>(&window, "check", QStringLiteral("design check"));
        dataCheck = named<DataCheckBox>(&window, "dataCheck", QStringLiteral("design dataCheck"));
        radio = named<QRadioButton>(&window, "radio", QStringLiteral("design radio"));
        panel = named<QFrame>(&window, "panel");
        edit = named<QLineEdit>(&window, "edit", QStringLiteral("design edit"));
        combo = named<QComboBox>(&window, "combo");
        combo->addItem(QStringLiteral("design item"));
        speed = named<QToolButton>(&window, "speed", QStringLiteral("design speed"));
        speed->setToolTip(QStringLiteral("design speed hint"));
        tabs = named<QTabWidget>(&window, "tabs");
        // Created without a parent; addTab reparents it into the tab widget, which then owns it.
        page = new QWidget;
        page->setObjectName(QStringLiteral("page"));
        tabs->addTab(page, QStringLiteral("design page"));
        menuBar = named<QMenuBar>(&window, "menuBar");
        menu = menuBar->addMenu(QStringLiteral("design menu"));
        menu->setObjectName(QStringLiteral("menu"));
        action = menu->addAction(QStringLiteral("design action"));
        action->setObjectName(QStringLiteral("action"));
        untouched = named<QPushButton>(&window, "untouched", QStringLiteral("design untouched"));
        picture = named<QLabel>(&window, "picture");
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);
        picture->setPixmap(pixmap);
        // Adds the remaining components to the layout; menuBar and picture stay out of it but are
        // still children of the window.
        for (QWidget *w : {static_cast<QWidget *>(bitmapButton), static_cast<QWidget *>(label),
                           static_cast<QWidget *>(check), static_cast<QWidget *>(dataCheck),
                           static_cast<QWidget *>(radio), static_cast<QWidget *>(panel),
                           static_cast<QWidget *>(edit), static_cast<QWidget *>(combo),
                           static_cast<QWidget *>(speed), static_cast<QWidget *>(tabs),
                           static_cast<QWidget *>(untouched)})
            layout->addWidget(w);
    }
};

// Every component but untouched; fullFile gives each an entry in both [Labels] and [Hints], so any
// component that keeps its text shows that TranslateForm skips its kind.
const char *const componentNames[] = {"button", "bitmapButton", "label", "check", "dataCheck", "radio",
                                      "group", "panel", "edit", "combo", "speed", "page", "menu",
                                      "action", "tabs", "menuBar", "picture"};

// Builds, for example, "button=L button" under [Labels] and "button=H button" under [Hints], so a
// translated text shows both the section and the component it came from.
QByteArray fullFile()
{
    QByteArray ini = "[Forms]\nFixture=Translated fixture\n[Labels]\n";
    for (const char *name : componentNames)
        ini += QByteArray(name) + "=L " + name + "\n";
    ini += "untouched=\n[Hints]\n";
    for (const char *name : componentNames)
        ini += QByteArray(name) + "=H " + name + "\n";
    ini += "untouched=\n";
    return ini;
}

}  // namespace

class TstLocalisation : public QObject
{
    Q_OBJECT

public slots:
    // URL handler for "file": records what ShowHelp opens.
    void openUrl(const QUrl &url) { m_opened << url; }

private slots:
    void initTestCase();
    void init();
    void loadLanguage_data();
    void loadLanguage();
    void loadLanguageWithoutFile();
    void consoleLanguageElsewhere_data();
    void consoleLanguageElsewhere();
    void translateForm();
    void translateMissingCaption();
    void translateTwice();
    void translationTargets();
    void helpPages();

private:
    // Receives the redirected per-user settings, including the stored Language value.
    QTemporaryDir m_settingsDir;
    // Holds two language files whose [Messages] Which entry tells which one was loaded.
    QTemporaryDir m_programDir;
    // URLs passed to openUrl during helpPages.
    QList<QUrl> m_opened;
};

void TstLocalisation::initTestCase()
{
    QVERIFY(m_settingsDir.isValid() && m_programDir.isValid());
    useOwnSettings(m_settingsDir);
    QDir dir(m_programDir.path());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("vlmEnglish.ini")), "[Messages]\nWhich=english\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("vlmRussian.ini")), "[Messages]\nWhich=русский\n"));
}

// Removes any Language value a previous test stored, so the "absent" row and tests that write no
// setting start from index 0.
void TstLocalisation::init()
{
    clearSettings();
}

// No value, 0 and a non-number give index 0 and the English files; 1, 2 and -1 are kept as the
// index and all select the Russian files, so any index other than 0 counts as Russian.
void TstLocalisation::loadLanguage_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("help");
    QTest::addColumn<QString>("which");

    const QString en = QStringLiteral("vlmEnglish.ini");
    const QString ru = QStringLiteral("vlmRussian.ini");
    const QString enHelp = QStringLiteral("VelmorahelpENG");
    const QString ruHelp = QStringLiteral("VelmorahelpRUS");
    QTest::newRow("absent") << QVariant() << 0 << en << enHelp << "english";
    QTest::newRow("0") << QVariant(0) << 0 << en << enHelp << "english";
    QTest::newRow("1") << QVariant(1) << 1 << ru << ruHelp << QStringLiteral("русский");
    QTest::newRow("2") << QVariant(2) << 2 << ru << ruHelp << QStringLiteral("русский");
    QTest::newRow("-1") << QVariant(-1) << -1 << ru << ruHelp << QStringLiteral("русский");
    QTest::newRow("not a number") << QVariant(QStringLiteral("x")) << 0 << en << enHelp << "english";
}

void TstLocalisation::loadLanguage()
{
    QFETCH(QVariant, stored);
    QFETCH(int, index);
    QFETCH(QString, file);
    QFETCH(QString, help);
    QFETCH(QString, which);

    // Only a valid variant is stored; for "absent" the setting stays cleared by init.
    if (stored.isValid()) {
        QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
        settings.setValue(QStringLiteral("Language"), stored);
    }
    TestHost host(m_programDir.path());
    vlm::LoadLanguage();
    QCOMPARE(host.LanguageIndex(), index);
    // The loaded file and the help folder are expected as absolute paths inside the program
    // folder, e.g. <program folder>/vlmRussian.ini and <program folder>/VelmorahelpRUS for index
    // 1.
    QCOMPARE(host.LanguageIni().fileName(), QDir(m_programDir.path()).absoluteFilePath(file));
    QCOMPARE(host.HelpFile(), QDir(m_programDir.path()).absoluteFilePath(help));
    QVERIFY(QDir::isAbsolutePath(host.HelpFile()));
    // Section and key are in lower case while the file has Messages and Which, so this also
    // expects the lookup to ignore case.
    QCOMPARE(host.LanguageIni().ReadString(QStringLiteral("messages"), QStringLiteral("which"), QString()), which);
}

void TstLocalisation::loadLanguageWithoutFile()
{
    // An empty folder: no language file exists, so the index is 0 and ReadString falls back to the
    // default it is given.
    QTemporaryDir empty;
    TestHost host(empty.path());
    vlm::LoadLanguage();
    QCOMPARE(host.LanguageIndex(), 0);
    QCOMPARE(host.LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"),
                                           QStringLiteral("DelRecord")),
             QStringLiteral("DelRecord"));
}

void TstLocalisation::consoleLanguageElsewhere_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("noConnection");
    QTest::addColumn<QString>("caption");
    // The English date format is the system's when it is English.
    QTest::newRow("English") << 0 << QString() << QStringLiteral("No connection.")
                             << QStringLiteral("Points");
    // Russian dates are expected as day.month.year, so 14 December 2026 reads "14.12.2026".
    QTest::newRow("Russian") << 1 << QStringLiteral("14.12.2026") << QStringLiteral("Нет соединения.")
                             << QStringLiteral("Баллы");
}

void TstLocalisation::consoleLanguageElsewhere()
{
    // Dates in editors and calendars, and the texts of the data layer,
    // follow the console's language like the windows' captions.
    QFETCH(int, language);
    QFETCH(QString, date);
    QFETCH(QString, noConnection);
    QFETCH(QString, caption);
    QTemporaryDir folder;
    QDir dir(folder.path());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("vlmEnglish.ini")),
                      "[Messages]\nNoConnection=No connection.\n[Fields]\npoints=Points\n"));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("vlmRussian.ini")),
                      "[Messages]\nNoConnection=Нет соединения.\n[Fields]\npoints=Баллы\n"));
    {
        QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
        settings.setValue(QStringLiteral("Language"), language);
    }
    // Made before LoadLanguage, yet its locale must follow the one LoadLanguage sets, not the one
    // current when it was made.
    QDateEdit madeBefore(QDate(2026, 12, 14));
    TestHost host(folder.path());
    vlm::LoadLanguage();
    QCOMPARE(QLocale().language(), language == 0 ? QLocale::English : QLocale::Russian);
    QCOMPARE(madeBefore.locale(), QLocale());
    QDateEdit madeAfter(QDate(2026, 12, 14));
    // Under Russian the English month abbreviation must not appear, whether or not the row gives a
    // date to compare.
    QVERIFY2(!madeAfter.text().contains(QLatin1String("Dec")) || language == 0, qPrintable(madeAfter.text()));
    if (!date.isEmpty()) {
        QCOMPARE(madeAfter.text(), date);
        QCOMPARE(madeBefore.text(), date);
    }
    QCOMPARE(vlm::db::noConnectionText(), noConnection);
    // The lookup is given "Points" while the key in [Fields] is "points", so the caption also
    // needs a case-insensitive match.
    QCOMPARE(vlm::fieldCaption(QStringLiteral("Points")), caption);
}

void TstLocalisation::translateForm()
{
    QTemporaryDir dir;
    // Only the English file exists, and the setting cleared by init gives index 0, so this file is
    // the one loaded.
    QVERIFY(writeFile(QDir(dir.path()).filePath(QStringLiteral("vlmEnglish.ini")), fullFile()));
    TestHost host(dir.path());
    vlm::LoadLanguage();

    Fixture f;
    vlm::TranslateForm(&f.window);

    QCOMPARE(f.window.windowTitle(), QStringLiteral("Translated fixture"));
    // Captions: push buttons (also derived ones), labels, check boxes (also
    // derived ones), tab pages, menus and menu actions.
    QCOMPARE(f.button->text(), QStringLiteral("L button"));
    QCOMPARE(f.bitmapButton->text(), QStringLiteral("L bitmapButton"));
    QCOMPARE(f.label->text(), QStringLiteral("L label"));
    QCOMPARE(f.check->text(), QStringLiteral("L check"));
    QCOMPARE(f.dataCheck->text(), QStringLiteral("L dataCheck"));
    QCOMPARE(f.tabs->tabText(0), QStringLiteral("L page"));
    QCOMPARE(f.menu->title(), QStringLiteral("L menu"));
    QCOMPARE(f.action->text(), QStringLiteral("L action"));
    // Kinds that keep their texts.
    QCOMPARE(f.radio->text(), QStringLiteral("design radio"));
    QCOMPARE(f.group->title(), QStringLiteral("design group"));
    QCOMPARE(f.edit->text(), QStringLiteral("design edit"));
    QCOMPARE(f.combo->itemText(0), QStringLiteral("design item"));
    QCOMPARE(f.speed->text(), QStringLiteral("design speed"));
    // The picture label has an entry but no text, and must keep its pixmap.
    QVERIFY(f.picture->text().isEmpty() && !f.picture->pixmap().isNull());
    // Empty entries change nothing.
    QCOMPARE(f.untouched->text(), QStringLiteral("design untouched"));
    QCOMPARE(f.untouched->toolTip(), QString());
    // Hints: tool buttons (speed buttons) only; a push button of the same
    // name as a speed button elsewhere does not take its hint.
    QCOMPARE(f.speed->toolTip(), QStringLiteral("H speed"));
    // Each of these has an H entry in [Hints] and no design tooltip, and must still end up with
    // none.
    for (QWidget *w : {static_cast<QWidget *>(f.button), static_cast<QWidget *>(f.bitmapButton),
                       static_cast<QWidget *>(f.label), static_cast<QWidget *>(f.check),
                       static_cast<QWidget *>(f.radio), static_cast<QWidget *>(f.group),
                       static_cast<QWidget *>(f.panel), static_cast<QWidget *>(f.edit),
                       static_cast<QWidget *>(f.combo), static_cast<QWidget *>(f.page),
                       static_cast<QWidget *>(f.tabs)})
        QVERIFY2(w->toolTip().isEmpty(), qPrintable(w->objectName()));
}

void TstLocalisation::translateMissingCaption()
{
    // Without a language file: the caption becomes empty, all else stays.
    QTemporaryDir dir;
    // The folder is empty, so no language file is loaded.
    TestHost host(dir.path());
    vlm::LoadLanguage();
    Fixture f;
    vlm::TranslateForm(&f.window);
    QCOMPARE(f.window.windowTitle(), QString());
    // With no entries, the label, hint and tab text keep their design values.
    QCOMPARE(f.button->text(), QStringLiteral("design button"));
    QCOMPARE(f.speed->toolTip(), QStringLiteral("design speed hint"));
    QCOMPARE(f.tabs->tabText(0), QStringLiteral("design page"));
}

void TstLocalisation::translateTwice()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(QDir(dir.path()).filePath(QStringLiteral("vlmEnglish.ini")),
                      "[Forms]\nFixture=Translated\n[Labels]\nbutton=Press\n"));
    TestHost host(dir.path());
    vlm::LoadLanguage();
    Fixture f;
    vlm::TranslateForm(&f.window);
    QCOMPARE(f.window.windowTitle(), QStringLiteral("Translated"));
    // The second time the translated caption is the key, which the file lacks.
    vlm::TranslateForm(&f.window);
    QCOMPARE(f.window.windowTitle(), QString());
    // The button is looked up by its object name, which does not change, so the second run gives
    // "Press" again.
    QCOMPARE(f.button->text(), QStringLiteral("Press"));
}

void TstLocalisation::translationTargets()
{
    // No LoadLanguage here: the targets come from the window's design state alone, not from any
    // file.
    Fixture f;
    f.label->setText(QString());  // an empty design text has nothing to translate
    const auto targets = vlm::TranslationTargets(&f.window);
    using Target = QPair<QString, QString>;
    const auto has = [&](const char *section, const char *key) {
        return targets.contains(Target(QLatin1String(section), QLatin1String(key)));
    };
    QVERIFY(has("Forms", "Fixture"));
    // untouched is listed even though its entry in fullFile is empty, since no file plays a part
    // here.
    for (const char *name : {"button", "bitmapButton", "check", "dataCheck", "page", "menu", "action", "untouched"})
        QVERIFY2(has("Labels", name), name);
    QVERIFY(has("Hints", "speed"));
    // speed is listed only under Hints, from its design tooltip; tabs has no label of its own,
    // only its page does.
    for (const char *name : {"label", "radio", "group", "panel", "edit", "combo", "speed", "tabs", "picture"})
        QVERIFY2(!has("Labels", name), name);
    QVERIFY(!has("Hints", "button"));  // no design hint
}

void TstLocalisation::helpPages()
{
    QTemporaryDir dir;
    QDir folder(dir.path());
    // Only page 113 exists in the English help folder.
    QVERIFY(folder.mkdir(QStringLiteral("VelmorahelpENG")));
    QVERIFY(writeFile(folder.filePath(QStringLiteral("VelmorahelpENG/113.html")), "<p>login</p>"));
    TestHost host(dir.path());
    vlm::LoadLanguage();
    QCOMPARE(vlm::HelpPage(113), folder.absoluteFilePath(QStringLiteral("VelmorahelpENG/113.html")));
    // A missing page and context 0 both fall back to index.html, which is never written, so the
    // fallback path is returned without checking that the file exists.
    QCOMPARE(vlm::HelpPage(999), folder.absoluteFilePath(QStringLiteral("VelmorahelpENG/index.html")));
    QCOMPARE(vlm::HelpPage(0), folder.absoluteFilePath(QStringLiteral("VelmorahelpENG/index.html")));

    // F1 opens the page of the nearest help context.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    QDialog window;
    // The context is set on the window only; the edit has none of its own and gets 113 from the
    // nearest owner that has one.
    vlm::setHelpContext(&window, 113);
    auto *edit = new QLineEdit(&window);
    window.show();
    // Clears m_opened so only the URL from this key press is compared.
    m_opened.clear();
    QTest::keyClick(edit, Qt::Key_F1);
    // Removed before the comparisons, so a failing QCOMPARE that returns early does not leave the
    // handler installed.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(vlm::HelpPage(113))});
    QCOMPARE(vlm::HelpContextOf(edit), 113);
}

// QTEST_MAIN creates a full application object, which the widgets need.
QTEST_MAIN(TstLocalisation)
#include "tst_localisation.moc"
