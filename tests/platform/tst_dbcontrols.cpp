/*
 * Tests data-bound editing widgets (line edit, memo, check box, lookup combo box and date-time
 * editor) against a DataSet read from a test database. Each test makes a fresh database with
 * VLM_TEST_DATABASE, fills it through the fixture helpers, and binds controls with setField before
 * the data set opens. It then acts as the user would, by simulated keys or by emitting textEdited
 * and editingFinished itself, and checks the data set's state and, through scalar(), what the
 * table holds. Errors the widgets report go into m_errors, so tests can check what the user would
 * have been told.
 */
#include <QSignalSpy>
#include <QTest>

#include "errorcollector.h"
#include "fixture.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QTableView>
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "data/valuetext.h"
#include "widgets/errors.h"

using vlm::data::DataSet;
using namespace vlm::widgets;

class TstDbControls : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void lineEdit();
    void memoLimit();
    void checkBox();
    void lookupComboKeepsKey();
    void lookupComboChoice();
    void lookupComboDuplicateAndNullKeys();
    void lookupComboOnDemand();
    void dateEditorCanBeEmpty();
    void dateEditorRefusesBadText();
    // QTest feeds each _data slot's rows to the slot with the same name, so this one drives
    // cancelDropsTypedText although it is declared apart from it.
    void cancelDropsTypedText_data();
    void numberRange_data();
    void numberRange();
    void numbersAsTyped();
    void cancelDropsTypedText();

private:
    // Messages reported to the user during a test; tests clear it themselves before checking for
    // one exact message.
    QStringList m_errors;
};

void TstDbControls::init()
{
    // QTest calls init before every test slot, so each slot starts with reported errors landing in
    // m_errors.
    collectErrors(m_errors);
}

void TstDbControls::lineEdit()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    // Both are bound before open, so opening fills them from the first row; the field names are
    // given in a case that differs from the columns and are still expected to match.
    DbLineEdit name, qty;
    name.setField(&ds, QStringLiteral("name"));
    qty.setField(&ds, QStringLiteral("QTY"));
    QVERIFY(ds.open());
    QCOMPARE(name.text(), QStringLiteral("a"));
    // The limit is set only by binding to the name field, and the test expects 20.
    QCOMPARE(name.maxLength(), 20);
    QCOMPARE(qty.text(), QStringLiteral("10"));
    // Typing puts the row into edit; the post writes what was typed.
    name.setFocus();
    name.selectAll();
    // After selectAll the first key replaces "a", so the row's name becomes exactly "xy".
    for (QChar c : QStringLiteral("xy"))
        QTest::keyClick(&name, c.toLatin1());
    QCOMPARE(ds.state(), DataSet::State::Edit);
    qty.clear();
    // Qt emits textEdited only for user edits, not for clear(), so the signal is raised here to
    // make the emptied text count as the user's change.
    qty.textEdited(QString());  // the user emptied it
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = 1")).toString(), QStringLiteral("xy"));
    // An emptied number field is stored as NULL, not 0.
    QVERIFY(scalar(tdb.db(), QStringLiteral("SELECT qty FROM titems WHERE id = 1")).isNull());
    // Bad text stops the post and the move, with the reason.
    qty.setText(QStringLiteral("many"));
    qty.textEdited(qty.text());
    // Moving on has to post the pending text first; "many" is no number, so the move fails, the
    // row stays 0 and lastError quotes the text.
    QVERIFY(!ds.next());
    QVERIFY(ds.lastError().contains(QLatin1String("many")));
    QCOMPARE(ds.currentRow(), 0);
    // Cancel drops the pending bad text, so the next move succeeds and shows row b's stored
    // values.
    ds.cancel();
    QVERIFY(ds.next());
    QCOMPARE(name.text(), QStringLiteral("b"));
    QCOMPARE(qty.text(), QStringLiteral("20"));
}

void TstDbControls::memoLimit()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DbMemo memo;
    // The limit is set before binding, and programmatic text is cut to it: "line1\nline2" is 11
    // characters and keeps only the first 5, "line1".
    memo.setMaxLength(5);
    memo.setField(&ds, QStringLiteral("name"));
    QVERIFY(ds.open());
    QCOMPARE(memo.toPlainText(), QStringLiteral("a"));
    memo.setPlainText(QStringLiteral("line1\nline2"));
    QCOMPARE(memo.toPlainText(), QStringLiteral("line1"));
    // Unlike the line edit, setting the memo's text from code already puts the row into edit.
    QCOMPARE(ds.state(), DataSet::State::Edit);
    QVERIFY(ds.post());
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems")).toString(), QStringLiteral("line1"));
}

void TstDbControls::checkBox()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Row 3 gets NULL, so the three rows give checked, unchecked and the third state in turn.
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET flag = NULL WHERE id = 3"));
    DataSet ds;
    setupItems(ds, tdb.db());
    DbCheckBox box;
    box.setField(&ds, QStringLiteral("flag"));
    QVERIFY(ds.open());
    QCOMPARE(box.checkState(), Qt::Checked);
    QVERIFY(ds.next());
    QCOMPARE(box.checkState(), Qt::Unchecked);
    QVERIFY(ds.next());
    // NULL is shown as the partial state rather than as unchecked.
    QCOMPARE(box.checkState(), Qt::PartiallyChecked);
    QVERIFY(ds.isNull(QStringLiteral("flag")));
    box.click();  // NULL -> 1
    QCOMPARE(box.checkState(), Qt::Checked);
    QCOMPARE(ds.value(QStringLiteral("flag")).toInt(), 1);
    // Clicks cycle only between 1 and 0; once written, NULL cannot come back through the box.
    box.click();  // 1 -> 0, never back to NULL
    QCOMPARE(box.checkState(), Qt::Unchecked);
    QVERIFY(!ds.isNull(QStringLiteral("flag")));
    QCOMPARE(ds.value(QStringLiteral("flag")).toInt(), 0);
    QVERIFY(ds.post());
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT flag FROM titems WHERE id = 3")).toInt(), 0);
}

void TstDbControls::lookupComboKeepsKey()
{
    VLM_TEST_DATABASE(tdb);
    DataSet statuses;
    setupStatuses(statuses, tdb.db());
    QVERIFY(statuses.open());
    DbLookupComboBox box;
    box.setListSource(&statuses, QStringLiteral("StatusID"), QStringLiteral("StatusName"));
    // Before any key is set the box has no key and no current row.
    QVERIFY(!box.hasKey());
    QCOMPARE(box.currentIndex(), -1);
    QSignalSpy changed(&box, &DbLookupComboBox::keyValueChanged);
    QSignalSpy activated(&box, &DbLookupComboBox::keyActivated);
    // A key set from code selects the matching list row and emits keyValueChanged, but not
    // keyActivated.
    box.setKeyValue(4);
    QCOMPARE(box.currentText(), QStringLiteral("In progress"));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(activated.count(), 0);  // a change from code is not the user's
    // The list is reloaded (and now holds one more row, sorted before it).
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tstatuses (statusid, statusname, isclose) VALUES (9, 'Archived', 1)"));
    // After the reload the row positions change, yet the box keeps key 4 and finds its text again.
    QVERIFY(statuses.reopen());
    QCOMPARE(box.keyValue().toInt(), 4);
    QCOMPARE(box.currentText(), QStringLiteral("In progress"));
    // Closing the list leaves the key in place; reopening shows its text once more.
    statuses.close();
    QCOMPARE(box.keyValue().toInt(), 4);
    QVERIFY(statuses.open());
    QCOMPARE(box.currentText(), QStringLiteral("In progress"));
    // A key that matches no row is kept and shows no text.
    box.setKeyValue(77);
    QCOMPARE(box.keyValue().toInt(), 77);
    QCOMPARE(box.currentIndex(), -1);
    QVERIFY(statuses.reopen());
    QCOMPARE(box.keyValue().toInt(), 77);
    // "No key" is a state of its own, not 0.
    box.clearKey();
    QVERIFY(!box.hasKey());
    QVERIFY(!box.keyValue().isValid());
    QCOMPARE(box.currentIndex(), -1);
}

void TstDbControls::lookupComboChoice()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a")});
    // qty serves as the status key here; 1 is the key of "New" in the statuses list.
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = 1"));
    DataSet statuses;
    setupStatuses(statuses, tdb.db());
    QVERIFY(statuses.open());
    DataSet ds;
    setupItems(ds, tdb.db());
    DbLookupComboBox box;
    box.setListSource(&statuses, QStringLiteral("statusid"), QStringLiteral("statusname"));
    box.setField(&ds, QStringLiteral("qty"));
    QVERIFY(ds.open());
    QCOMPARE(box.currentText(), QStringLiteral("New"));
    QSignalSpy activated(&box, &DbLookupComboBox::keyActivated);
    const int paused = box.findText(QStringLiteral("Paused"));
    QVERIFY(paused >= 0);
    // Emitting activated stands in for the user's pick: it fires keyActivated, writes key 5 into
    // the bound field and puts the row into edit.
    box.activated(paused);  // as the user's choice
    QCOMPARE(activated.count(), 1);
    QCOMPARE(box.keyValue().toInt(), 5);
    QCOMPARE(ds.value(QStringLiteral("qty")).toInt(), 5);
    QCOMPARE(ds.state(), DataSet::State::Edit);
    // The list stands on the chosen row.
    QCOMPARE(statuses.value(QStringLiteral("statusname")).toString(), QStringLiteral("Paused"));
    QVERIFY(ds.post());
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT qty FROM titems")).toInt(), 5);
    // The field changes from elsewhere: the box follows.
    QVERIFY(ds.setValue(QStringLiteral("qty"), 2));
    QCOMPARE(box.currentText(), QStringLiteral("Closed"));
    ds.cancel();
    QCOMPARE(box.currentText(), QStringLiteral("Paused"));
}

// A list read on demand: the box shows its key's text without the list,
// reads the list when dropped down or typed into, and shows the list's
// text once it holds the key.
void TstDbControls::lookupComboOnDemand()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("Being worked on")});
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = 4"));
    DataSet statuses;
    setupStatuses(statuses, tdb.db());
    DataSet ds;
    setupItems(ds, tdb.db());
    DbLookupComboBox box;
    box.setListSource(&statuses, QStringLiteral("StatusID"), QStringLiteral("StatusName"));
    box.setField(&ds, QStringLiteral("qty"));
    // Until the list is read, the box shows the bound row's name column as its text.
    box.setTextField(QStringLiteral("name"));
    int demands = 0;
    bool refuse = false;
    // The demand counts its calls and either fails with a message or opens the list only when it
    // is not open yet.
    box.setListDemand([&](QString *error) {
        ++demands;
        if (refuse) {
            *error = QStringLiteral("no connection");
            return false;
        }
        return statuses.isOpen() || statuses.open();
    });
    QVERIFY(ds.open());
    // Opening the bound data set neither calls the demand nor opens the list.
    QCOMPARE(box.shownText(), QStringLiteral("Being worked on"));
    QCOMPARE(box.currentIndex(), -1);
    QCOMPARE(demands, 0);
    QVERIFY(!statuses.isOpen());

    // Dropping down calls the demand once; with the list open, the shown text comes from the list
    // row for key 4.
    box.showPopup();
    QCOMPARE(demands, 1);
    QVERIFY(statuses.isOpen());
    QCOMPARE(box.shownText(), QStringLiteral("In progress"));
    box.hidePopup();
    // Typing asks again (the demand itself knows the list is read); Tab
    // moves on without it.
    QTest::keyClick(&box, Qt::Key_Tab);
    QCOMPARE(demands, 1);
    QTest::keyClick(&box, Qt::Key_P);
    QCOMPARE(demands, 2);
    // The typed P may have put the row into edit; cancel so the bound row is back in browse for
    // the next part.
    if (ds.state() != DataSet::State::Browse)
        ds.cancel();

    // A list that cannot be read: the error is shown and the box stays shut.
    statuses.close();
    refuse = true;
    m_errors.clear();
    box.showPopup();
    // The demand's message reaches the user unchanged, and the popup is not shown.
    QCOMPARE(m_errors, QStringList{QStringLiteral("no connection")});
    QVERIFY(!box.view()->isVisible());
    QCOMPARE(box.shownText(), QStringLiteral("Being worked on"));

    // Without a bound field, the text comes with the key.
    DbLookupComboBox unbound;
    unbound.setListSource(&statuses, QStringLiteral("StatusID"), QStringLiteral("StatusName"));
    // Unbound, the text passed with the key is what the box shows while the list is shut.
    unbound.setKeyValue(4, QStringLiteral("Working"));
    QCOMPARE(unbound.shownText(), QStringLiteral("Working"));
    // A key without text shows nothing until the list opens and holds key 5.
    unbound.setKeyValue(5);
    QCOMPARE(unbound.shownText(), QString());
    QVERIFY(statuses.open());
    QCOMPARE(unbound.shownText(), QStringLiteral("Paused"));
}

// The box shows the first row the list presents with its key; a row without
// a key is never the box's, and the box follows rows that get or lose it.
void TstDbControls::lookupComboDuplicateAndNullKeys()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    // Row a gets a NULL key and rows b and c share key 2.
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = CASE name WHEN 'a' THEN NULL ELSE 2 END"));
    DataSet list;
    setupItems(list, tdb.db());
    QVERIFY(list.open());
    DbLookupComboBox box;
    box.setListSource(&list, QStringLiteral("qty"), QStringLiteral("name"));
    box.setKeyValue(2);
    QCOMPARE(box.currentText(), QStringLiteral("b"));
    // Once the sort puts c before b, the box shows c: it takes the first row with the key in the
    // list's order.
    QVERIFY(list.setSort({{QStringLiteral("name"), false}}));
    QCOMPARE(box.currentText(), QStringLiteral("c"));
    box.clearKey();
    // Clearing the key does not select row a, whose key is NULL.
    QCOMPARE(box.currentIndex(), -1);  // no key is not the row without one
    box.setKeyValue(3);
    QCOMPARE(box.currentIndex(), -1);
    QVERIFY(list.locate(QStringLiteral("name"), QStringLiteral("a")));
    // Giving row a key 3 and posting makes the box, which already held key 3, show row a.
    QVERIFY(list.setValue(QStringLiteral("qty"), 3));
    QVERIFY2(list.post(), qPrintable(list.lastError()));
    QCOMPARE(box.currentText(), QStringLiteral("a"));
    // Deleting that row removes its text, but key 3 stays set.
    QVERIFY2(list.deleteRow(), qPrintable(list.lastError()));
    QCOMPARE(box.currentIndex(), -1);
    QCOMPARE(box.keyValue().toInt(), 3);
}

void TstDbControls::dateEditorCanBeEmpty()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a")});
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET stamp = '2026-03-04 05:06:07'"));
    DataSet ds;
    setupItems(ds, tdb.db());
    DbDateTimeEdit edit;
    edit.setField(&ds, QStringLiteral("stamp"));
    // Counts the updateData signals the editor emits while the row is posted.
    QSignalSpy update(&edit, &DbDateTimeEdit::updateData);
    QVERIFY(ds.open());
    // The stored time is shown as day.month.year with seconds.
    QCOMPARE(edit.text(), QStringLiteral("04.03.2026 05:06:07"));
    QCOMPARE(edit.dateTime().toDateTime(), QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
    // Empty text is valid input: dateTime() becomes an invalid QVariant and the post writes NULL.
    edit.clear();
    edit.textEdited(QString());
    QVERIFY(!edit.dateTime().isValid());
    QVERIFY(edit.isTextValid());
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(update.count(), 1);
    QVERIFY(scalar(tdb.db(), QStringLiteral("SELECT stamp FROM titems")).isNull());
    QVERIFY(ds.isNull(QStringLiteral("stamp")));
    QCOMPARE(edit.text(), QString());
    // Typed back in, date only.
    edit.setText(QStringLiteral("5.3.2026"));
    edit.textEdited(edit.text());
    QVERIFY(ds.post());
    // The ::text cast turns the timestamp into the database's own text form, so the comparison
    // does not depend on the driver.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT stamp::text FROM titems")).toString(),
             QStringLiteral("2026-03-05 00:00:00"));
    // Unbound, it is a plain editor that can be empty.
    DbDateTimeEdit loose;
    // Without a field the editor starts empty, and an invalid QVariant empties it again.
    QVERIFY(!loose.dateTime().isValid());
    loose.setDateTime(QDateTime(QDate(2026, 1, 2), QTime(3, 4)));
    QCOMPARE(loose.dateTime().toDateTime(), QDateTime(QDate(2026, 1, 2), QTime(3, 4)));
    loose.setDateTime(QVariant());
    QCOMPARE(loose.text(), QString());
}

void TstDbControls::dateEditorRefusesBadText()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DbDateTimeEdit edit;
    edit.setField(&ds, QStringLiteral("stamp"));
    QVERIFY(ds.open());
    // 31 February does not exist, so the text is kept but marked invalid.
    edit.setText(QStringLiteral("31.02.2026"));
    edit.textEdited(edit.text());
    QVERIFY(!edit.isTextValid());
    // The post fails naming the typed text; the row stays in edit and the table keeps the value
    // setupItems gave it.
    QVERIFY(!ds.post());
    QVERIFY(ds.lastError().contains(QLatin1String("31.02.2026")));
    QCOMPARE(ds.state(), DataSet::State::Edit);
    QCOMPARE(edit.text(), QStringLiteral("31.02.2026"));  // what was typed stays
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT stamp::text FROM titems")).toString(),
             QStringLiteral("2020-01-01 00:00:00"));
}

QTEST_MAIN(TstDbControls)
void TstDbControls::cancelDropsTypedText_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("line edit") << "line" << "name" << "new name" << "a";
    QTest::newRow("memo") << "memo" << "name" << "new text" << "a";
    QTest::newRow("bad number") << "line" << "qty" << "abc" << "10";
    // stamp is set to NULL for every row in the test, so the date editor shows empty text.
    QTest::newRow("bad date") << "date" << "stamp" << "31.02.2026 10:00" << "";
}

void TstDbControls::cancelDropsTypedText()
{
    QFETCH(QString, control);
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET stamp = NULL"));
    DataSet ds;
    setupItems(ds, tdb.db());
    DbLineEdit line;
    DbMemo memo;
    DbDateTimeEdit date;
    // Both casts give the conditional operator a common type; the data row's string picks which
    // control is used.
    QWidget *editor = control == QLatin1String("memo") ? static_cast<QWidget *>(&memo)
                      : control == QLatin1String("date") ? static_cast<QWidget *>(&date)
                                                          : &line;
    // Reads the shown text in whatever way suits the control chosen above.
    std::function<QString()> text;
    if (editor == &memo) {
        memo.setField(&ds, field);
        text = [&memo] { return memo.toPlainText(); };
    } else if (editor == &date) {
        date.setField(&ds, field);
        text = [&date] { return date.text(); };
    } else {
        line.setField(&ds, field);
        text = [&line] { return line.text(); };
    }
    QVERIFY(ds.open());
    QCOMPARE(text(), stored);
    // Typed as the user types: the row goes into edit, the text is pending.
    if (editor == &memo) {
        memo.setPlainText(typed);
    } else {
        // DbLineEdit and DbDateTimeEdit are both handled as QLineEdit here, so they share the path
        // that emits textEdited.
        auto *edit = static_cast<QLineEdit *>(editor);
        edit->setText(typed);
        emit edit->textEdited(typed);
    }
    QCOMPARE(ds.state(), DataSet::State::Edit);
    ds.cancel();
    // The stored value is shown again, and nothing is pending: leaving the
    // control and moving on write nothing and report nothing.
    QCOMPARE(text(), stored);
    // Leaving the control and finishing the edit are where pending text would be written; after
    // cancel the row must stay in browse with no errors.
    QFocusEvent out(QEvent::FocusOut);
    QCoreApplication::sendEvent(editor, &out);
    if (editor != &memo)
        emit static_cast<QLineEdit *>(editor)->editingFinished();
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QVERIFY2(ds.next(), qPrintable(ds.lastError()));
    QVERIFY(ds.first());
    QCOMPARE(text(), stored);
    const QVariant inTable = scalar(tdb.db(), QStringLiteral("SELECT %1 FROM titems WHERE id = 1").arg(field));
    // displayText turns the table's value into the same text the control shows, NULL included as
    // empty text.
    QCOMPARE(vlm::data::displayText(inTable), stored);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstDbControls::numberRange_data()
{
    QTest::addColumn<bool>("ranged");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("error");  // part of the message; empty: written
    // The comma works as the decimal mark in typed numbers.
    QTest::newRow("in range") << true << "1,5" << "";
    QTest::newRow("negative in range") << true << "-7" << "";
    QTest::newRow("empty is NULL") << true << "" << "";
    QTest::newRow("too big") << true << "1e30" << "from -100 to 100";
    QTest::newRow("too small") << true << "-101" << "from -100 to 100";
    QTest::newRow("nan") << true << "nan" << "from -100 to 100";
    QTest::newRow("inf") << true << "inf" << "from -100 to 100";
    // Without a range, nan and infinity are still refused, with the typed text in the message.
    QTest::newRow("nan without a range") << false << "nan" << "nan";
    QTest::newRow("infinity without a range") << false << "-inf" << "inf";
}

void TstDbControls::numberRange()
{
    QFETCH(bool, ranged);
    QFETCH(QString, typed);
    QFETCH(QString, error);
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DbLineEdit price;
    price.setField(&ds, QStringLiteral("price"));
    if (ranged)
        price.setNumberRange(-100, 100);
    QVERIFY(ds.open());
    const QVariant before = scalar(tdb.db(), QStringLiteral("SELECT price FROM titems"));
    price.setText(typed);
    // The check runs when editing finishes, so a refusal is reported into m_errors right away,
    // once.
    emit price.textEdited(typed);
    emit price.editingFinished();
    if (error.isEmpty()) {
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        QVERIFY2(ds.post(), qPrintable(ds.lastError()));
        const QVariant stored = scalar(tdb.db(), QStringLiteral("SELECT price FROM titems"));
        QCOMPARE(stored.isNull(), typed.isEmpty());
        if (!typed.isEmpty())
            QCOMPARE(stored.toDouble(), QLocale::c().toDouble(QString(typed).replace(QLatin1Char(','), QLatin1Char('.'))));
        return;
    }
    // Refused where it was typed, with the reason; nothing reaches the table.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(error), qPrintable(m_errors.first()));
    m_errors.clear();
    QCOMPARE(price.text(), typed);
    // The refused text is still pending, so the post fails too, and after cancel the table holds
    // its old price.
    QVERIFY(!ds.post());
    ds.cancel();
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT price FROM titems")), before);
}

void TstDbControls::numbersAsTyped()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DbLineEdit name, qty, price;
    name.setField(&ds, QStringLiteral("name"));
    qty.setField(&ds, QStringLiteral("qty"));
    price.setField(&ds, QStringLiteral("price"));
    QVERIFY(ds.open());

    // What cannot be part of a number never reaches a number editor; text
    // fields take anything.
    qty.clear();
    // Letters are dropped as they are typed into a number field: "a1b2c" leaves "12".
    QTest::keyClicks(&qty, QStringLiteral("a1b2c"));
    QCOMPARE(qty.text(), QStringLiteral("12"));
    price.clear();
    // Sign, decimal comma and exponent mark are kept, since each can be part of a number.
    QTest::keyClicks(&price, QStringLiteral("x-1,5e"));
    QCOMPARE(price.text(), QStringLiteral("-1,5e"));
    // "-1,5e" is an unfinished number, so the control does not accept it as input.
    QVERIFY(!price.hasAcceptableInput());  // an unfinished exponent is not handed on
    name.clear();
    QTest::keyClicks(&name, QStringLiteral("a1b"));
    QCOMPARE(name.text(), QStringLiteral("a1b"));

    ds.cancel();

    // An unfinished number left behind is refused once, by the post that
    // writes it, with the field's name.
    qty.clear();
    // A lone minus is unfinished too; the post refuses it with the field's name as prefix,
    // reported through lastError and not into m_errors.
    QTest::keyClicks(&qty, QStringLiteral("-"));
    QVERIFY(!qty.hasAcceptableInput());
    QVERIFY(!ds.post());
    QVERIFY2(ds.lastError().startsWith(QLatin1String("qty: ")), qPrintable(ds.lastError()));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    ds.cancel();

    // The grid's cell editor of a number column does the same.
    DataGrid grid;
    grid.setColumns({GridColumn(QStringLiteral("name"), 80), GridColumn(QStringLiteral("qty"), 80)});
    grid.setDataSet(&ds);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // The model's column is the data set's field position, not the grid column's.
    const QModelIndex cell = grid.view()->model()->index(0, ds.fieldIndex(QStringLiteral("qty")));
    grid.view()->setCurrentIndex(cell);
    grid.view()->edit(cell);
    // edit() creates the cell editor as a child of the view, so it is found as the only line edit.
    auto *editor = grid.view()->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->clear();
    // The grid's editor filters keys the same way: "7x8" leaves "78".
    QTest::keyClicks(editor, QStringLiteral("7x8"));
    QCOMPARE(editor->text(), QStringLiteral("78"));
}

#include "tst_dbcontrols.moc"
