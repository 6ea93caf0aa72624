// The request detail pages on a test database: additional customers,
// attachments, history and comments, configuration items, solution, and
// what the request editor's post and reload do with their pending edits.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "clientfixture.h"
#include "data/dataset.h"
#include "dictionaries.h"
#include "errorcollector.h"
#include "listfixture.h"
#include "pages/attachments.h"
#include "pages/cipage.h"
#include "pages/clientspage.h"
#include "pages/filespage.h"
#include "pages/historypage.h"
#include "pages/pingwindow.h"
#include "pages/solutionpage.h"
#include "testdatabase.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"

using vlm::data::DataSet;

// Registers the clientstatements resource linked into the test binary. It stays outside the
// anonymous namespace because Q_INIT_RESOURCE has to be used at global scope.
static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// A role created once in initTestCase and dropped in cleanupTestCase. Each test opens its pages on
// a connection made with it, so the page code runs with an operator's rights rather than the
// admin's.
const QString Operator = QStringLiteral("tst_detailpages_operator");

// Inserts the request with UserID 0 and the given main customer, then returns the IssueID that
// RETURNING hands back.
int addIssue(QSqlDatabase db, int customer, const QString &subject)
{
    return scalar(db, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject) VALUES (0, ?, ?) RETURNING IssueID"),
                  {customer, subject})
        .toInt();
}

// A row here makes the customer an additional customer of the request. The main customer stays in
// tIssues.CustomerID.
void linkClient(QSqlDatabase db, int issue, int customer)
{
    execOrFail(db, QStringLiteral("INSERT INTO tIssueClients (IssueID, CustomerID) VALUES (?, ?)"), {issue, customer});
}

// A null host is turned into a null QVariant, so HostName is stored as SQL NULL. An empty but
// non-null string would be stored as ''.
int addCI(QSqlDatabase db, int owner, const QString &serial, const QString &host = QString())
{
    return scalar(db, QStringLiteral("INSERT INTO tCIs (OwnerID, Serial, HostName) VALUES (?, ?, ?) RETURNING CIid"),
                  {owner, serial, host.isNull() ? QVariant() : QVariant(host)})
        .toInt();
}

// Writes the blob straight into tIssueFiles, past the attachments page, the way a stored mail
// attachment or another session would appear.
int addStoredFile(QSqlDatabase db, int issue, const QString &name, const QByteArray &bytes)
{
    return scalar(db, QStringLiteral("INSERT INTO tIssueFiles (IssueID, FileName, FileImage) VALUES (?, ?, ?) RETURNING FileID"),
                  {issue, name, bytes})
        .toInt();
}

// On a failed open it returns a marker instead of an empty array. An unreadable file then never
// compares equal to expected content, and a failing QCOMPARE shows the marker.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// WriteOnly truncates an existing file. The result is true only when every byte is written, so a
// short write also counts as a failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// File dialogs, opener and questions of the attachments page that
// answer what the test sets and keep what they were asked.
struct FileHooks {
    // The lambdas capture this and read the fields when they are called. A test can therefore
    // change chosen, saveAs or answer between clicks, and the FileHooks object must outlive the
    // page's use of the hooks. Both the save dialog's preset and every question land in questions.
    // That is why one save over an existing file adds two entries.
    explicit FileHooks(vlm::FilesPage &page)
    {
        vlm::FilesPage::Hooks hooks;
        hooks.openFileName = [this](QWidget *) { return chosen; };
        hooks.saveFileName = [this](QWidget *, const QString &preset) {
            questions << QStringLiteral("preset ") + preset;
            return saveAs;
        };
        hooks.openWithDesktop = [this](const QString &path) {
            opened << path;
            return true;
        };
        hooks.question = [this](QWidget *, const QString &text) {
            questions << text;
            return answer;
        };
        page.setHooks(hooks);
    }

    QString chosen, saveAs;
    QStringList opened, questions;
    bool answer = false;
};

// The request list and the lookup lists, as the main window holds them,
// on the operator's connection; the list is put on request `issue`.
struct Lists {
    // Builds the request list by hand, the way the main window sets it up: the u and c parameters,
    // the base table with its key, and the columns a post may write. An open failure is only
    // warned about. The later lists.on() then returns false, and the caller's QVERIFY stops the
    // test.
    explicit Lists(QSqlDatabase db)
    {
        issues = std::make_unique<DataSet>();
        issues->setObjectName(QStringLiteral("qIssues"));
        issues->setDatabase(db);
        issues->setStatement(QStringLiteral("client"), QStringLiteral("qIssues"));
        issues->setParameter(QStringLiteral("u"), -1);
        issues->setParameter(QStringLiteral("c"), 0);
        issues->setBaseTable(QStringLiteral("tIssues"), QStringLiteral("IssueID"));
        issues->setWritableColumns({QStringLiteral("UserID"), QStringLiteral("CustomerID"), QStringLiteral("Solution"),
                                    QStringLiteral("ProblemID"), QStringLiteral("ProblemCIid"), QStringLiteral("Subject")});
        models.reset(vlm::createList(nullptr, db, QStringLiteral("qModels")));
        ciStatus.reset(vlm::createList(nullptr, db, QStringLiteral("qCIStatus")));
        customers.reset(vlm::createList(nullptr, db, QStringLiteral("qCustomers")));
        for (DataSet *list : {issues.get(), models.get(), ciStatus.get(), customers.get()})
            if (!list->open())
                qWarning("%s", qPrintable(list->lastError()));
    }

    // reopen() reads the list again before locate() moves the current row. The result is false
    // when the reread fails or the operator's list does not contain the request.
    bool on(int issue)
    {
        return issues->reopen() && issues->locate(QStringLiteral("IssueID"), issue);
    }

    // Pages receive raw pointers to these lists. Every test declares Lists before its pages, so
    // the pages are destroyed first, in reverse order of declaration.
    std::unique_ptr<DataSet> issues, models, ciStatus, customers;
};

}  // namespace

class TstDetailPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void additionalCustomers();
    void handlersNeedACurrentRequest();
    void filesAddOpenSave();
    void openingRefusals();
    void deletedFileWritesNothing();
    void copyPaths_data();
    void copyPaths();
    void comments();
    void historyOrder();
    void configurationItems();
    void reasonClearAndJump();
    void pingHosts_data();
    void pingHosts();
    void pingRunsWithoutShell();
    void postAndReloadKeepPendingEdits();

private:
    // init() hands it to collectErrors before each test. Tests then compare its size or contents
    // with the number of errors the pages should have reported.
    QStringList m_errors;
    // Both folders live for the whole run: one holds the settings, and the other serves as the
    // cache home for attachment copies.
    QTemporaryDir m_settings;
    QTemporaryDir m_cache;
};

void TstDetailPages::initTestCase()
{
    initResources();
    // Done before any page exists, so that no page reads from or writes to the user's real
    // settings.
    useSettingsFolder(m_settings);
    // The copies of opened attachments go below the cache folder.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    // The roles are server-wide, so they are created once here and not in every test's fresh
    // database.
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstDetailPages::cleanupTestCase()
{
    // Resets the widgets' error handler to an empty one before the role made in initTestCase is
    // dropped.
    vlm::widgets::setErrorHandler({});
    dropRoles({Operator});
}

void TstDetailPages::init()
{
    // Runs before every test function and data row, so each test starts with its own error
    // collection.
    collectErrors(m_errors);
}

void TstDetailPages::additionalCustomers()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int bolt = addPartner(admin, QStringLiteral("Bolt"));
    const int cora = addPartner(admin, QStringLiteral("Cora"));
    const int dune = addPartner(admin, QStringLiteral("Dune"));
    // Acme is the main customer and Bolt is already linked. Cora and Dune are unlinked, group g
    // holds Acme, Bolt and Cora, and group e stays empty.
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    linkClient(admin, issue, bolt);
    const int group = scalar(admin, QStringLiteral("INSERT INTO tPartnerGroups (PartnerGroupName) VALUES ('g') "
                                                   "RETURNING PartnerGroupID"))
                          .toInt();
    const int emptyGroup = scalar(admin, QStringLiteral("INSERT INTO tPartnerGroups (PartnerGroupName) VALUES ('e') "
                                                        "RETURNING PartnerGroupID"))
                               .toInt();
    for (const int member : {acme, bolt, cora})
        execOrFail(admin, QStringLiteral("INSERT INTO tPartnerGroupMembers (PartnerGroupID, PartnerID) VALUES (?, ?)"),
                   {group, member});

    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    std::optional<int> partner, chosenGroup;
    int asked = 0;
    int moveTo = 0;  // a request the partner chooser moves the list to
    // The first chooser picks a partner and the second a group. Both count their calls in asked.
    // The partner chooser can also move the request list to moveTo before it returns, as a dialog
    // that changes the current request would.
    vlm::ClientsPage page(db, lists.issues.get(),
                          {[&] {
                               ++asked;
                               if (moveTo != 0)
                                   lists.on(moveTo);
                               return partner;
                           },
                           [&] {
                               ++asked;
                               return chosenGroup;
                           }});
    bool answer = false;
    QStringList questions;
    page.setQuestion([&](QWidget *, const QString &text) {
        questions << text;
        return answer;
    });
    // Only additional customers are listed: Bolt is shown and the main customer Acme is not.
    page.reloadFor(issue);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(column(page.qIssueClients, QStringLiteral("customername")), QStringList{QStringLiteral("Bolt")});
    const auto linked = [&] {
        return count(admin, QStringLiteral("SELECT count(*) FROM tIssueClients WHERE IssueID = ?"), {issue});
    };

    // The main customer, no choice: nothing. A listed one: no second row,
    // the list stands on it.
    for (const std::optional<int> &choice : {std::optional<int>(acme), std::optional<int>()}) {
        // Choosing Acme, the main customer, and cancelling both leave exactly the one existing
        // link.
        partner = choice;
        page.bAddClick();
        QCOMPARE(linked(), 1);
    }
    // Dune is new: a second link is made and the list's current row moves to Dune.
    partner = dune;
    page.bAddClick();
    QCOMPARE(column(page.qIssueClients, QStringLiteral("customername")), (QStringList{QStringLiteral("Bolt"), QStringLiteral("Dune")}));
    QCOMPARE(page.qIssueClients->value(QStringLiteral("customerid")).toInt(), dune);
    // Bolt is already listed: no duplicate row is written, the count stays 2, and the current row
    // moves to Bolt.
    partner = bolt;
    page.bAddClick();
    QCOMPARE(linked(), 2);
    QCOMPARE(page.qIssueClients->value(QStringLiteral("customerid")).toInt(), bolt);

    // The group adds only members that are neither the main customer nor
    // listed; an empty group and no choice add nothing.
    chosenGroup = group;
    // Group g is Acme, Bolt and Cora. Acme is main and Bolt is listed, so only Cora is added, and
    // the list reads in name order as Bolt, Cora, Dune.
    page.bAddGroupClick();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(column(page.qIssueClients, QStringLiteral("customername")),
             (QStringList{QStringLiteral("Bolt"), QStringLiteral("Cora"), QStringLiteral("Dune")}));
    // A second click with the same group adds nothing, since every member is already present. The
    // empty group and the cancelled choice in the loop add nothing either, so the count stays at
    // 3.
    page.bAddGroupClick();
    for (const std::optional<int> &choice : {std::optional<int>(emptyGroup), std::optional<int>()}) {
        chosenGroup = choice;
        page.bAddGroupClick();
    }
    QCOMPARE(linked(), 3);

    // Removing asks first; No keeps the customer.
    QVERIFY(page.qIssueClients->locate(QStringLiteral("customerid"), cora));
    // answer is still false, so the question is asked and declined, and Cora stays linked.
    page.bDelClick();
    QCOMPARE(linked(), 3);
    answer = true;
    // After Yes, Cora's link is deleted. Both clicks asked, which gives two questions.
    page.bDelClick();
    QCOMPARE(column(page.qIssueClients, QStringLiteral("customername")), (QStringList{QStringLiteral("Bolt"), QStringLiteral("Dune")}));
    QCOMPARE(questions.size(), 2);

    // An empty list: no question.
    const int bare = addIssue(admin, acme, QStringLiteral("bare"));
    QVERIFY(lists.on(bare));
    page.reloadFor(bare);
    page.bDelClick();
    QCOMPARE(questions.size(), 2);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));

    // A chooser that moves the request list: the request and its main
    // customer are those of the click, not those current afterwards.
    const int other = addIssue(admin, cora, QStringLiteral("other"));
    moveTo = other;
    const QString links = QStringLiteral("SELECT count(*) FROM tIssueClients WHERE IssueID = ? AND CustomerID = ?");
    for (const int choice : {acme, cora}) {
        QVERIFY(lists.on(bare));
        partner = choice;
        page.bAddClick();
    }
    QCOMPARE(count(admin, links, {bare, acme}), 0);
    QCOMPARE(count(admin, links, {bare, cora}), 1);
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tIssueClients WHERE IssueID = ?"), {other}), 0);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstDetailPages::handlersNeedACurrentRequest()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    addCI(admin, acme, QStringLiteral("S1"));
    // One CI owned by Acme lets the CI page's handlers find a current item once the request list
    // is closed.
    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    int asked = 0;
    // Every chooser and the file dialog increment asked, so a count of 0 proves each handler
    // returned before asking anything.
    const auto chooser = [&] {
        ++asked;
        return std::optional<int>(acme);
    };
    vlm::ClientsPage clients(db, lists.issues.get(), {chooser, chooser});
    vlm::FilesPage files(db, lists.issues.get());
    vlm::FilesPage::Hooks hooks;
    hooks.openFileName = [&](QWidget *) {
        ++asked;
        return QString();
    };
    files.setHooks(hooks);
    vlm::HistoryPage history(db, lists.issues.get());
    // Arguments after the connection: the lookup lists for models, CI statuses and customers, then
    // empty pickers, empty request actions and an empty solution callback.
    vlm::CIPage cis(db, lists.issues.get(), {lists.models.get(), lists.ciStatus.get(), lists.customers.get()}, {}, {}, {});
    cis.reloadFor(issue);
    QCOMPARE(cis.qCIs->rowCount(), 1);

    // The request list has no current request (closed, as after a failed
    // refresh): no handler writes anything.
    lists.issues->close();
    const int historyBefore = count(admin, QStringLiteral("SELECT count(*) FROM tIssueHistory"));
    clients.bAddClick();
    clients.bAddGroupClick();
    files.bAddFileClick();
    history.eNotes->setPlainText(QStringLiteral("note"));
    history.bPostClick();
    cis.bAddCIClick();
    cis.bReasonClick();
    QCOMPARE(asked, 0);
    // No comment was posted, no customer linked, no CI added, and the typed note is still in the
    // editor to be posted later.
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tIssueHistory")), historyBefore);
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tIssueClients")), 0);
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tCIs WHERE OwnerID = ?"), {acme}), 1);
    QCOMPARE(history.eNotes->toPlainText(), QStringLiteral("note"));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstDetailPages::filesAddOpenSave()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    QTemporaryDir work;
    const QString source = QDir(work.path()).filePath(QStringLiteral("report.txt"));
    // Eleven bytes with an embedded NUL. The explicit length keeps the NUL, so the checks show
    // that the blob is stored and saved byte for byte rather than cut at the NUL.
    QVERIFY(writeBytes(source, QByteArray("first\0bytes", 11)));

    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    vlm::FilesPage page(db, lists.issues.get());
    // The default folder lies below XDG_CACHE_HOME, which initTestCase pointed at m_cache.
    QCOMPARE(page.attachmentFolder(), QDir(m_cache.path()).filePath(QStringLiteral("Velmora/attachments")));
    FileHooks h(page);
    QString &chosen = h.chosen, &saveAs = h.saveAs;
    QStringList &opened = h.opened, &questions = h.questions;
    bool &answer = h.answer;
    chosen = source;
    page.reloadFor(issue);

    // Added with its plain name; the list reads id, name and size only.
    page.bAddFileClick();
    // The stored name is the file's base name only. FileSize is 11, and FileImage is not among the
    // fields, so the list never loads blobs.
    QCOMPARE(column(page.qFiles, QStringLiteral("FileName")), QStringList{QStringLiteral("report.txt")});
    QCOMPARE(page.qFiles->value(QStringLiteral("FileSize")).toInt(), 11);
    QVERIFY(!page.qFiles->hasField(QStringLiteral("FileImage")));
    // An empty name stands for a cancelled open dialog: no row is added.
    chosen.clear();
    page.bAddFileClick();
    QCOMPARE(page.qFiles->rowCount(), 1);

    // A name from a mail that climbs out of the folder is opened inside it.
    const int hostile = addStoredFile(admin, issue, QStringLiteral("../../outside.txt"), "mail text");
    page.reloadFor(issue);
    QVERIFY(page.qFiles->locate(QStringLiteral("FileID"), hostile));
    page.bRunFileClick();
    const QString folder = page.attachmentFolder();
    const QString copy = QDir(folder).filePath(QStringLiteral("outside.txt"));
    QCOMPARE(opened, QStringList{copy});
    QCOMPARE(fileBytes(copy), QByteArray("mail text"));
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("../../outside.txt"))));
    // The folder's rights belong to its user alone, and the copy is readable and writable by its
    // user only, with no execute bit.
    QCOMPARE(QFileInfo(folder).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    QCOMPARE(QFile::permissions(copy) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A second file of the same name replaces the copy.
    const int sameName = addStoredFile(admin, issue, QStringLiteral("outside.txt"), "second");
    page.reloadFor(issue);
    QVERIFY(page.qFiles->locate(QStringLiteral("FileID"), sameName));
    page.bRunFileClick();
    QCOMPARE(opened, (QStringList{copy, copy}));
    QCOMPARE(fileBytes(copy), QByteArray("second"));

    // Saving: a new path without a question; an existing file only after Yes.
    QVERIFY(page.qFiles->locate(QStringLiteral("FileName"), QStringLiteral("report.txt")));
    saveAs = QDir(work.path()).filePath(QStringLiteral("saved.bin"));
    questions.clear();
    page.bSaveFileClick();
    QCOMPARE(questions, QStringList{QStringLiteral("preset report.txt")});
    QCOMPARE(fileBytes(saveAs), QByteArray("first\0bytes", 11));
    QVERIFY(writeBytes(saveAs, "operator's own"));
    // The target now exists and answer is false: the preset and the overwrite question make three
    // entries, and the operator's bytes stay.
    page.bSaveFileClick();
    QCOMPARE(questions.size(), 3);
    QCOMPARE(fileBytes(saveAs), QByteArray("operator's own"));
    answer = true;
    page.bSaveFileClick();
    QCOMPARE(fileBytes(saveAs), QByteArray("first\0bytes", 11));
    // A write that fails leaves the existing file as it was.
    saveAs = QDir(work.path()).filePath(QStringLiteral("no-such-folder/x.bin"));
    page.bSaveFileClick();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(!QFileInfo::exists(saveAs));
}

void TstDetailPages::openingRefusals()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    // The .desktop name marks this file as one the desktop would run, so opening it asks first.
    const int program = addStoredFile(admin, issue, QStringLiteral("invoice.desktop"), "[Desktop Entry]\nExec=sh\n");
    const int locked = addStoredFile(admin, issue, QStringLiteral("locked.txt"), "text");
    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    vlm::FilesPage page(db, lists.issues.get());
    QTemporaryDir work;
    // The copies go to a folder that does not exist yet inside the temporary dir, so the real
    // cache is left alone.
    page.setAttachmentFolder(QDir(work.path()).filePath(QStringLiteral("copies")));
    FileHooks h(page);
    QStringList &opened = h.opened, &questions = h.questions;
    bool &answer = h.answer;
    page.reloadFor(issue);

    // A file the desktop would run: asked first; No writes and opens nothing.
    QVERIFY(page.qFiles->locate(QStringLiteral("FileID"), program));
    // With No, only the question is recorded. It begins with the file name, no copy is written and
    // nothing is opened.
    page.bRunFileClick();
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions.first().startsWith(QStringLiteral("invoice.desktop")));
    QVERIFY(opened.isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(page.attachmentFolder()).filePath(QStringLiteral("invoice.desktop"))));
    answer = true;
    // With Yes, the copy is opened, but none of its execute bits are set.
    page.bRunFileClick();
    QCOMPARE(opened.size(), 1);
    QVERIFY(!(QFile::permissions(opened.first()) & (QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther)));

    // A copy that cannot be written: the close-the-file message, no opening.
    QVERIFY(QDir().mkpath(QDir(page.attachmentFolder()).filePath(QStringLiteral("locked.txt/inner"))));
    QVERIFY(page.qFiles->locate(QStringLiteral("FileID"), locked));
    page.bRunFileClick();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(m_errors, QStringList{QStringLiteral("locked.txt")});

    // Ctrl+Delete in the grid removes an attachment after the question.
    questions.clear();
    // Ctrl+Delete with No keeps the row. With Yes, the row is deleted, the list is read again with
    // one row, and the program file is current.
    answer = false;
    QTest::keyClick(page.gFiles->view(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(questions.size(), 1);
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tIssueFiles WHERE FileID = ?"), {locked}), 1);
    answer = true;
    QTest::keyClick(page.gFiles->view(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tIssueFiles WHERE FileID = ?"), {locked}), 0);
    QCOMPARE(page.qFiles->rowCount(), 1);
    QVERIFY(page.qFiles->locate(QStringLiteral("FileID"), program));

    // A folder that cannot be made: its path in the message.
    const QString blocker = QDir(work.path()).filePath(QStringLiteral("plain-file"));
    QVERIFY(writeBytes(blocker, "x"));
    page.setAttachmentFolder(QDir(blocker).filePath(QStringLiteral("attachments")));
    page.bRunFileClick();
    QCOMPARE(m_errors.size(), 2);
    QVERIFY(m_errors.last().endsWith(page.attachmentFolder()));
    QCOMPARE(opened.size(), 1);
}

void TstDetailPages::deletedFileWritesNothing()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    const int gone = addStoredFile(admin, issue, QStringLiteral("gone.txt"), "stored");
    const int kept = addStoredFile(admin, issue, QStringLiteral("kept.txt"), "kept");
    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    vlm::FilesPage page(db, lists.issues.get());
    QTemporaryDir work;
    page.setAttachmentFolder(QDir(work.path()).filePath(QStringLiteral("copies")));
    FileHooks h(page);
    h.answer = true;
    page.reloadFor(issue);
    // Both rows are read now, so the list still shows gone.txt after the admin deletes it.
    QCOMPARE(page.qFiles->rowCount(), 2);

    // Another operator deletes the file after the list was read.
    execOrFail(admin, QStringLiteral("DELETE FROM tIssueFiles WHERE FileID = ?"), {gone});

    // Saving over an existing file: refused, the operator's file untouched.
    h.saveAs = QDir(work.path()).filePath(QStringLiteral("mine.txt"));
    QVERIFY(writeBytes(h.saveAs, "operator's own"));
    QVERIFY(page.qFiles->locate(QStringLiteral("FileID"), gone));
    // The stored row is gone, so the save is refused without touching mine.txt. The error names
    // the file, and the page reads its list again.
    page.bSaveFileClick();
    QCOMPARE(fileBytes(h.saveAs), QByteArray("operator's own"));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(m_errors.first().endsWith(QStringLiteral("gone.txt")));
    // The list was read again and no longer shows it.
    QCOMPARE(column(page.qFiles, QStringLiteral("FileID")), QStringList{QString::number(kept)});

    // Opening: no empty copy, nothing handed to the desktop.
    execOrFail(admin, QStringLiteral("DELETE FROM tIssueFiles WHERE FileID = ?"), {kept});
    QVERIFY(page.qFiles->locate(QStringLiteral("FileID"), kept));
    page.bRunFileClick();
    QVERIFY(h.opened.isEmpty());
    QVERIFY(!QFileInfo::exists(QDir(page.attachmentFolder()).filePath(QStringLiteral("kept.txt"))));
    QCOMPARE(m_errors.size(), 2);
    QCOMPARE(page.qFiles->rowCount(), 0);
}

void TstDetailPages::copyPaths_data()
{
    // Each row gives a stored name and the copy's name expected for attachment id 7. The id shows
    // in the attachment-7 fallback, used when no usable last part remains.
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected");
    const QString longName = QString(300, QLatin1Char('n')) + QStringLiteral(".pdf");
    QTest::newRow("climbing") << QStringLiteral("../x") << QStringLiteral("x");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("passwd");
    // Backslash counts as a separator as well as slash, so only the last part is kept.
    QTest::newRow("backslash folder") << QStringLiteral("a\\b") << QStringLiteral("b");
    QTest::newRow("windows path") << QStringLiteral("C:\\Users\\x\\..\\report.doc") << QStringLiteral("report.doc");
    QTest::newRow("empty") << QString() << QStringLiteral("attachment-7");
    QTest::newRow("dot") << QStringLiteral(".") << QStringLiteral("attachment-7");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("attachment-7");
    QTest::newRow("ends in separator") << QStringLiteral("dir/") << QStringLiteral("attachment-7");
    // The control characters are dropped and the other characters kept: a, b and .txt give ab.txt.
    QTest::newRow("control characters") << QStringLiteral("a\nb\x01.txt") << QStringLiteral("ab.txt");
    // Trimmed to 255 UTF-8 bytes with the extension kept: 251 letters plus .pdf is 255 bytes.
    QTest::newRow("300 characters") << longName << QString(251, QLatin1Char('n')) + QStringLiteral(".pdf");
    // U+0436 takes two UTF-8 bytes, so 127 characters make 254 bytes. A 128th would make 256 and
    // pass the 255 limit.
    QTest::newRow("300 Cyrillic") << QString(300, QChar(0x0436)) << QString(127, QChar(0x0436));
    QTest::newRow("plain") << QStringLiteral("Отчёт 2026.xlsx") << QStringLiteral("Отчёт 2026.xlsx");
}

void TstDetailPages::copyPaths()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // Beyond the expected name, every result must fit in 255 UTF-8 bytes.
    QCOMPARE(vlm::attachments::plainName(stored, 7), expected);
    QVERIFY(vlm::attachments::plainName(stored, 7).toUtf8().size() <= 255);
    const QString folder = QStringLiteral("/home/op/.cache/Velmora/attachments");
    // Works on strings only. No file or folder is touched, so the home path need not exist.
    const QString path = vlm::attachments::copyPath(folder, stored, 7);
    QCOMPARE(path, folder + QLatin1Char('/') + expected);
    // The copy's parent is the folder itself, so no stored name places it elsewhere.
    QCOMPARE(QFileInfo(path).absolutePath(), folder);
}

void TstDetailPages::comments()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    const int other = addIssue(admin, acme, QStringLiteral("other"));
    const int user = addOperator(admin, QStringLiteral("someone"), QStringLiteral("Someone"));
    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    vlm::HistoryPage page(db, lists.issues.get());
    page.reloadFor(issue);
    const int before = page.qHistory->rowCount();
    // Counts only rows with ActionTypeID 5, the type this page writes for a posted comment.
    const auto comments = [&](int id) {
        return count(admin, QStringLiteral("SELECT count(*) FROM tIssueHistory WHERE IssueID = ? AND ActionTypeID = 5"), {id});
    };

    // Typed text stays when the request changes; it goes to the request
    // current at the click, with the request's responsible operator and
    // status as shown (not yet posted), and no author.
    page.eNotes->setPlainText(QStringLiteral("called back"));
    // The editor keeps the text across reloadFor(other) and back.
    QVERIFY(lists.on(other));
    page.reloadFor(other);
    QCOMPARE(page.eNotes->toPlainText(), QStringLiteral("called back"));
    QVERIFY(lists.on(issue));
    page.reloadFor(issue);
    // UserID is changed on the request list but not posted, so the comment must take the
    // responsible operator from the edit being shown.
    QVERIFY(lists.issues->setValue(QStringLiteral("UserID"), user));
    page.bPostClick();
    QCOMPARE(comments(issue), 1);
    QCOMPARE(comments(other), 0);
    // NewUserID is the unposted UserID, NewStatusID is the request's status, and
    // RegisteredByUserID is NULL.
    QSqlQuery row = execOrFail(admin, QStringLiteral("SELECT NewUserID, NewStatusID, RegisteredByUserID, Notes FROM tIssueHistory "
                                                     "WHERE IssueID = ? AND ActionTypeID = 5"),
                               {issue});
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toInt(), user);
    QCOMPARE(row.value(1).toInt(), lists.issues->value(QStringLiteral("StatusID")).toInt());
    QVERIFY(row.value(2).isNull());
    QCOMPARE(row.value(3).toString(), QStringLiteral("called back"));
    // The new row is appended as the last row and made current, and the editor is emptied.
    QCOMPARE(page.qHistory->rowCount(), before + 1);
    QCOMPARE(page.qHistory->currentRow(), before);
    QCOMPARE(page.qHistory->value(QStringLiteral("Notes")).toString(), QStringLiteral("called back"));
    QVERIFY(page.eNotes->toPlainText().isEmpty());
    // Drops the unposted UserID edit so that later posts use the stored values.
    lists.issues->cancel();

    // Empty: nothing; blanks only: stored.
    page.bPostClick();
    QCOMPARE(comments(issue), 1);
    page.eNotes->setPlainText(QStringLiteral("   "));
    page.bPostClick();
    QCOMPARE(comments(issue), 2);

    // 1000 characters fit (counted as characters); one more is refused
    // before it is sent, and the text is kept.
    page.eNotes->setPlainText(QString(1000, QChar(0x0436)));
    page.bPostClick();
    QCOMPARE(comments(issue), 3);
    const QString tooLong = QString(1000, QChar(0x0436)) + QLatin1Char('!');
    page.eNotes->setPlainText(tooLong);
    page.bPostClick();
    QCOMPARE(comments(issue), 3);
    QCOMPARE(page.eNotes->toPlainText(), tooLong);
    QCOMPARE(m_errors.size(), 1);
}

void TstDetailPages::historyOrder()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    // Rows of equal time, written in an order the server may not keep.
    QStringList expected;
    // Four comments share one ActionDateTime. Report=1 is then set on a and c, so neither the time
    // nor the Report flag can decide the order.
    for (const char *note : {"a", "b", "c", "d"}) {
        execOrFail(admin, QStringLiteral("INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, "
                                         "ActionDateTime) VALUES (?, 5, 0, 1, ?, '2030-01-01 10:00')"),
                   {issue, QString::fromLatin1(note)});
        expected << QString::fromLatin1(note);
    }
    execOrFail(admin, QStringLiteral("UPDATE tIssueHistory SET Report = 1 WHERE Notes IN ('a', 'c')"));
    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    vlm::HistoryPage page(db, lists.issues.get());
    page.reloadFor(issue);
    // Only the last four rows are compared, since the page may show rows the request had before.
    // They must read a, b, c, d in insertion order.
    QCOMPARE(column(page.qHistory, QStringLiteral("Notes")).mid(page.qHistory->rowCount() - 4), expected);
    QVERIFY(page.qHistory->last());
    // These rows were written without an author, so the last row's RegisteredBy is null.
    QVERIFY(page.qHistory->value(QStringLiteral("RegisteredBy")).isNull());
    QCOMPARE(page.grid()->columnCount(), 6);
}

void TstDetailPages::configurationItems()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int bolt = addPartner(admin, QStringLiteral("Bolt"));
    const int stranger = addPartner(admin, QStringLiteral("Stranger"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    // Stranger is linked to neither request. Its CI must never be listed for the printer request.
    const int other = addIssue(admin, stranger, QStringLiteral("elsewhere"));
    linkClient(admin, issue, bolt);
    const int mine = addCI(admin, acme, QStringLiteral("S-acme"));
    const int theirs = addCI(admin, bolt, QStringLiteral("S-bolt"));
    addCI(admin, stranger, QStringLiteral("S-stranger"));

    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    int doPosts = 0, reloads = 0;
    // Set after the page is built, because reloadHistory needs the page and the actions have to
    // exist before it. The lambda runs only on clicks after that.
    vlm::CIPage *pagePtr = nullptr;
    vlm::pages::RequestActions actions;
    actions.doPost = [&] {
        ++doPosts;
        return lists.issues->postPendingEdit();
    };
    actions.reloadHistory = [&] {
        ++reloads;
        pagePtr->reloadFor(vlm::pages::currentIssueId(lists.issues.get()));
    };
    QStringList picked;
    // Returns one picker per label. which points to a string literal, so it stays valid, and
    // picked is captured by reference. A picker reports success only when it is given a target
    // list.
    const auto picker = [&](const char *which) {
        return [&picked, which](DataSet *target, const QString &field) {
            picked << QString::fromLatin1(which) + QLatin1Char(' ') + field;
            return target != nullptr;
        };
    };
    vlm::CIPage page(db, lists.issues.get(), {lists.models.get(), lists.ciStatus.get(), lists.customers.get()},
                     {picker("model"), picker("status"), picker("partner")}, actions, {});
    pagePtr = &page;
    page.reloadFor(issue);
    // Only the CIs of the main customer and of the additional customers are listed, in the order
    // Acme's then Bolt's. owner shows the partner's name.
    QCOMPARE(column(page.qCIs, QStringLiteral("CIid")), (QStringList{QString::number(mine), QString::number(theirs)}));
    QCOMPARE(page.qCIs->value(QStringLiteral("owner")).toString(), QStringLiteral("Acme"));
    // Looked-up fields come from the lookup lists.
    QVERIFY(!page.qCIs->value(QStringLiteral("ModelName")).toString().isEmpty());
    QVERIFY(!page.qCIs->value(QStringLiteral("Status")).toString().isEmpty());
    QVERIFY(page.qCIs->value(QStringLiteral("Supplier")).isValid());
    // The model box lists models with their versions.
    auto *modelView = qobject_cast<QTableView *>(page.modelBox->view());
    QVERIFY(modelView);
    QStringList shown;
    // Collects the names of the model columns the drop-down's view does not hide, in lower case.
    for (int c = 0; c < lists.models->fieldCount(); ++c)
        if (!modelView->isColumnHidden(c))
            shown << lists.models->fieldName(c).toLower();
    QCOMPARE(shown, (QStringList{QStringLiteral("modelname"), QStringLiteral("version")}));

    // Edited here: LastIssueID becomes this request.
    QVERIFY(page.qCIs->locate(QStringLiteral("CIid"), theirs));
    // LastIssueID is set to another request behind the page's back. After the reload, a post of
    // any edit writes this request's id back.
    execOrFail(admin, QStringLiteral("UPDATE tCIs SET LastIssueID = ? WHERE CIid = ?"), {other, theirs});
    page.reloadFor(issue);
    QVERIFY(page.qCIs->locate(QStringLiteral("CIid"), theirs));
    QVERIFY(page.qCIs->setValue(QStringLiteral("Serial"), QStringLiteral("S-new")));
    QVERIFY2(page.qCIs->post(), qPrintable(page.qCIs->lastError()));
    QSqlQuery row = execOrFail(admin, QStringLiteral("SELECT Serial, LastIssueID FROM tCIs WHERE CIid = ?"), {theirs});
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toString(), QStringLiteral("S-new"));
    QCOMPARE(row.value(1).toInt(), issue);

    // Added: owned by the main customer, from this request, current.
    page.bAddCIClick();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(doPosts, 1);
    QCOMPARE(reloads, 1);
    QCOMPARE(page.qCIs->rowCount(), 3);
    const int added = page.qCIs->value(QStringLiteral("CIid")).toInt();
    row = execOrFail(admin, QStringLiteral("SELECT OwnerID, LastIssueID, ModelID, CIStatusID FROM tCIs WHERE CIid = ?"), {added});
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toInt(), acme);
    QCOMPARE(row.value(1).toInt(), issue);
    QVERIFY(!row.value(2).isNull());
    QVERIFY(!row.value(3).isNull());

    // The pickers write into the current item's fields.
    page.pickModel();
    page.pickStatus();
    page.Button7Click();
    page.Button8Click();
    QCOMPARE(picked, (QStringList{QStringLiteral("model ModelID"), QStringLiteral("status CIStatusID"),
                                  QStringLiteral("partner SupplierID"), QStringLiteral("partner OwnerID")}));

    // Ctrl+Delete in the grid removes an item after the question.
    bool answer = false;
    // No deletes nothing. After Yes, the added CI's row is gone from the database, and the list is
    // read again with two rows.
    page.setQuestion([&](QWidget *, const QString &) { return answer; });
    QTest::keyClick(page.gCIs->view(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(page.qCIs->rowCount(), 3);
    answer = true;
    QTest::keyClick(page.gCIs->view(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tCIs WHERE CIid = ?"), {added}), 0);
    QCOMPARE(page.qCIs->rowCount(), 2);

    // An item given to a partner outside the request leaves the list.
    QVERIFY(page.qCIs->locate(QStringLiteral("CIid"), mine));
    // With Stranger as owner, the item no longer belongs to any customer of the request, so the
    // next reload leaves it out.
    QVERIFY(page.qCIs->setValue(QStringLiteral("OwnerID"), stranger));
    QVERIFY(page.qCIs->post());
    page.reloadFor(issue);
    QVERIFY(!page.qCIs->locate(QStringLiteral("CIid"), mine));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstDetailPages::reasonClearAndJump()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    const int bare = addIssue(admin, addPartner(admin, QStringLiteral("Bare")), QStringLiteral("bare"));
    const int ci = addCI(admin, acme, QStringLiteral("S1"));
    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    int refreshes = 0, solutionShown = 0;
    QList<int> jumps;
    vlm::pages::RequestActions actions;
    // The refresh action reads the request list again on the same request. A failing QVERIFY
    // inside it only returns from the lambda.
    actions.refresh = [&] {
        ++refreshes;
        const int id = vlm::pages::currentIssueId(lists.issues.get());
        QVERIFY(lists.on(id));
    };
    vlm::CIPage cis(db, lists.issues.get(), {lists.models.get(), lists.ciStatus.get(), lists.customers.get()}, {}, actions,
                    [&] { ++solutionShown; });
    vlm::SolutionPage solution(db, lists.issues.get(), {}, actions, [&](int id) { jumps << id; });
    // A NULL ProblemCIid also reads as 0 here, since toInt() of a null value is 0.
    const auto problemCI = [&](int id) {
        return count(admin, QStringLiteral("SELECT ProblemCIid FROM tIssues WHERE IssueID = ?"), {id});
    };
    cis.reloadFor(issue);
    // The reason click stores the current CI as the request's cause, then refreshes once and calls
    // the solution callback once. The solution page shows that id, and a jump reports it.
    cis.bReasonClick();
    QCOMPARE(problemCI(issue), ci);
    QCOMPARE(refreshes, 1);
    QCOMPARE(solutionShown, 1);
    QCOMPARE(solution.problemCIEdit->text(), QString::number(ci));
    solution.bJumpClick();
    QCOMPARE(jumps, QList<int>{ci});
    // Clearing sets ProblemCIid to 0, refreshes a second time, and the edit shows 0.
    solution.bClearClick();
    QCOMPARE(problemCI(issue), 0);
    QCOMPARE(refreshes, 2);
    QCOMPARE(solution.problemCIEdit->text(), QStringLiteral("0"));

    // An empty list: the request gets no causing item.
    execOrFail(admin, QStringLiteral("UPDATE tIssues SET ProblemCIid = ? WHERE IssueID = ?"), {ci, bare});
    QVERIFY(lists.on(bare));
    cis.reloadFor(bare);
    QVERIFY(cis.qCIs->isEmpty());
    cis.bReasonClick();
    QCOMPARE(problemCI(bare), 0);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstDetailPages::pingHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    // Accepted: host names, a trailing dot, and IPv4 and IPv6 addresses. Refused: empty text, a
    // leading dash that would read as an option, blanks, shell characters, a hyphen ending a
    // label, an empty label, a single colon and a newline.
    QTest::newRow("name") << QStringLiteral("printer1") << true;
    QTest::newRow("dotted name") << QStringLiteral("srv-01.office.example") << true;
    QTest::newRow("trailing dot") << QStringLiteral("srv.example.") << true;
    QTest::newRow("IPv4") << QStringLiteral("192.168.10.5") << true;
    QTest::newRow("IPv6") << QStringLiteral("fe80::1") << true;
    QTest::newRow("IPv6 loopback") << QStringLiteral("::1") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("option") << QStringLiteral("-f") << false;
    QTest::newRow("long option") << QStringLiteral("--help") << false;
    QTest::newRow("blank inside") << QStringLiteral("host -c 100") << false;
    QTest::newRow("shell") << QStringLiteral("a;reboot") << false;
    QTest::newRow("substitution") << QStringLiteral("$(id)") << false;
    QTest::newRow("hyphen at end") << QStringLiteral("host-") << false;
    QTest::newRow("empty label") << QStringLiteral("a..b") << false;
    QTest::newRow("one colon") << QStringLiteral("a:b") << false;
    QTest::newRow("newline") << QStringLiteral("host\nx") << false;
}

void TstDetailPages::pingHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QCOMPARE(vlm::isPingableHost(host), accepted);
}

void TstDetailPages::pingRunsWithoutShell()
{
    // echo stands in for ping: it shows the arguments exactly as given.
    auto *window = new vlm::TfrmPing(QStringLiteral("printer1"), nullptr, QStringLiteral("echo"));
    // The window is deleted on close, so the guard turning null proves it. A stack object would be
    // deleted twice.
    QPointer<vlm::TfrmPing> guard(window);
    window->show();
    QVERIFY(window->start());
    QTRY_VERIFY(!window->isRunning());
    // The output shows the arguments as echo received them: -c 4, then -- to end the options
    // before the host.
    QCOMPARE(window->output(), QStringLiteral("-c 4 -- printer1\n"));
    // Once the process finishes, Stop is disabled.
    QVERIFY(!window->bStop->isEnabled());
    window->close();
    QTRY_VERIFY(guard.isNull());

    // A host that is not one is never started.
    vlm::TfrmPing refused(QStringLiteral("-f"), nullptr, QStringLiteral("echo"));
    QVERIFY(!refused.start());
    QVERIFY(refused.output().isEmpty());
}

void TstDetailPages::postAndReloadKeepPendingEdits()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    const int acme = addPartner(admin, QStringLiteral("Acme"));
    const int issue = addIssue(admin, acme, QStringLiteral("printer"));
    const int other = addIssue(admin, acme, QStringLiteral("other"));
    const int file = addStoredFile(admin, issue, QStringLiteral("a.txt"), "a");
    const int ci = addCI(admin, acme, QStringLiteral("S1"));
    QSqlDatabase db = tdb.connect(Operator);
    Lists lists(db);
    QVERIFY(lists.on(issue));
    vlm::ClientsPage clients(db, lists.issues.get(), {});
    vlm::FilesPage files(db, lists.issues.get());
    vlm::HistoryPage history(db, lists.issues.get());
    vlm::CIPage cis(db, lists.issues.get(), {lists.models.get(), lists.ciStatus.get(), lists.customers.get()}, {}, {}, {});
    vlm::SolutionPage solution(db, lists.issues.get(), {}, {}, {});
    // All five pages are handled through the common IssueDetailPage base, as the request editor
    // sees them.
    const QList<vlm::IssueDetailPage *> pages{&clients, &files, &history, &cis, &solution};
    for (vlm::IssueDetailPage *page : pages)
        page->reloadFor(issue);

    // Pending edits on every page; the request editor posts the request,
    // then each page, then reloads the page shown.
    QVERIFY(files.qFiles->setValue(QStringLiteral("FileName"), QStringLiteral("b.txt")));
    QVERIFY(cis.qCIs->setValue(QStringLiteral("Serial"), QStringLiteral("S2")));
    QVERIFY(lists.issues->setValue(QStringLiteral("Solution"), QStringLiteral("replaced the drum")));
    history.eNotes->setPlainText(QStringLiteral("typed"));
    // The request is posted first, then each page's pending edit. Afterwards the file name, serial
    // and solution are stored.
    QVERIFY(lists.issues->postPendingEdit());
    for (vlm::IssueDetailPage *page : pages) {
        QString error;
        QVERIFY2(page->postPending(&error), qPrintable(error));
    }
    QCOMPARE(scalar(admin, QStringLiteral("SELECT FileName FROM tIssueFiles WHERE FileID = ?"), {file}).toString(),
             QStringLiteral("b.txt"));
    QCOMPARE(scalar(admin, QStringLiteral("SELECT Serial FROM tCIs WHERE CIid = ?"), {ci}).toString(), QStringLiteral("S2"));
    QCOMPARE(scalar(admin, QStringLiteral("SELECT Solution FROM tIssues WHERE IssueID = ?"), {issue}).toString(),
             QStringLiteral("replaced the drum"));
    // Moving to the other request keeps the unposted comment text in its editor. The attachments
    // list is empty because that request has none.
    QVERIFY(lists.on(other));
    for (vlm::IssueDetailPage *page : pages)
        page->reloadFor(other);
    QCOMPARE(history.eNotes->toPlainText(), QStringLiteral("typed"));
    QVERIFY(files.qFiles->isEmpty());

    // A reload without the post first stores the edit itself; an edit the
    // server refuses is kept as typed and reported, not dropped.
    QVERIFY(lists.on(issue));
    files.reloadFor(issue);
    cis.reloadFor(issue);
    // A reload with an edit still pending stores the edit itself before it reads again.
    QVERIFY(files.qFiles->setValue(QStringLiteral("FileName"), QStringLiteral("c.txt")));
    files.reloadFor(issue);
    QCOMPARE(scalar(admin, QStringLiteral("SELECT FileName FROM tIssueFiles WHERE FileID = ?"), {file}).toString(),
             QStringLiteral("c.txt"));
    // 21 characters for HostName are refused by the server: postPending returns false and sets a
    // message.
    QVERIFY(cis.qCIs->setValue(QStringLiteral("HostName"), QString(21, QLatin1Char('h'))));
    QString error;
    QVERIFY(!cis.postPending(&error));
    QVERIFY(!error.isEmpty());
    // The reload does not drop the refused edit. The list stays in Edit state with the typed
    // value, and one error reaches the collector.
    cis.reloadFor(issue);
    QCOMPARE(cis.qCIs->state(), DataSet::State::Edit);
    QCOMPARE(cis.qCIs->value(QStringLiteral("HostName")).toString(), QString(21, QLatin1Char('h')));
    QCOMPARE(m_errors.size(), 1);
}

// Builds the application object and runs the private slots in declared order. Each _data slot
// feeds its rows to the slot of the same name.
QTEST_MAIN(TstDetailPages)
#include "tst_detailpages.moc"
