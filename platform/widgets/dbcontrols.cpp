/*
 * Binds edit widgets to one field of a DataSet through a FieldLink: a line edit, a plain-text
 * memo, a check box, a lookup combo box and a date-time line edit. FieldLink turns the dataset's
 * signals into three of its own: rowChanged (show the stored value, dropping pending input),
 * valueChanged (show it unless input is pending) and updateRecord (write pending input now). The
 * text editors share static helpers: typed input sets a modified flag and puts the row into edit,
 * and leaving the editor or the dataset's updateRecord writes it through FieldLink::write. A
 * refused write keeps the input pending, with the reason in lastError(). The combo box lists a
 * second dataset and keeps its index on the row whose key field equals the bound field's value.
 */
#include "dbcontrols.h"

#include <QKeyEvent>
#include <QListView>
#include <QStylePainter>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpressionValidator>

#include <cmath>

#include "data/valuetext.h"
#include "text/uitext.h"
#include "widgets/errors.h"

namespace vlm::widgets {

using vlm::data::DataSet;

// --- FieldLink ------------------------------------------------------------------

FieldLink::FieldLink(QObject *parent) : QObject(parent) {}

// Rebinding first drops every connection from the old dataset to this link, the lambdas included,
// since they use this link as their context. The closing rowChanged makes the bound editor show
// the new field at once.
void FieldLink::setField(DataSet *dataSet, const QString &field)
{
    if (m_dataSet)
        disconnect(m_dataSet, nullptr, this, nullptr);
    m_dataSet = dataSet;
    m_field = field;
    if (dataSet) {
        connect(dataSet, &DataSet::currentRowChanged, this, &FieldLink::rowChanged);
        connect(dataSet, &DataSet::rowsReset, this, &FieldLink::rowChanged);
        connect(dataSet, &DataSet::fieldsChanged, this, &FieldLink::rowChanged);
        // Back in browse state (posted, cancelled, closed) the row's stored
        // values hold: input still pending was cancelled and is dropped.
        connect(dataSet, &DataSet::stateChanged, this, [this](DataSet::State state) {
            // rowChanged makes the text editors reload with force and discard pending input. Any
            // other state, such as edit or insert, only sends valueChanged, which an editor with
            // pending input ignores.
            if (state == DataSet::State::Browse || state == DataSet::State::Inactive)
                emit rowChanged();
            else
                emit valueChanged();
        });
        // A change to another row's values does not concern this field's editor.
        connect(dataSet, &DataSet::rowValuesChanged, this, [this](int row) {
            if (m_dataSet && row == m_dataSet->currentRow())
                emit valueChanged();
        });
        connect(dataSet, &DataSet::lookupDataChanged, this, &FieldLink::valueChanged);
        // Forwarded to the handler that connectUpdateRecord installs, which writes the editor's
        // pending input.
        connect(dataSet, &DataSet::updateRecord, this, &FieldLink::updateRecord);
    }
    emit rowChanged();
}

QVariant FieldLink::value() const
{
    // Without a current row the value is an invalid QVariant; DbCheckBox shows that as partially
    // checked.
    return hasRow() ? m_dataSet->value(m_field) : QVariant();
}

// Without a row this returns false and leaves m_error as it was. A refusal from the dataset copies
// its lastError so the editor can show it.
bool FieldLink::edit()
{
    if (!hasRow())
        return false;
    if (!m_dataSet->edit()) {
        m_error = m_dataSet->lastError();
        return false;
    }
    return true;
}

// Unlike edit(), a missing row sets its own error, because callers show lastError() after a failed
// write.
bool FieldLink::write(const QVariant &value)
{
    if (!hasRow()) {
        m_error = uiText("NoCurrentRow", "There is no current row.");
        return false;
    }
    if (!m_dataSet->setValue(m_field, value)) {
        m_error = m_dataSet->lastError();
        return false;
    }
    return true;
}

QString FieldLink::lastError() const
{
    return m_error;
}

// Writes pending input when the dataset asks for it; a refused value stops
// the post (or the move) that asked.
static void connectUpdateRecord(FieldLink *link, const std::function<bool()> &write)
{
    // The link itself is the context, so this handler lives exactly as long as the link. Calling
    // fail() with the field's error is what stops the post or move that emitted updateRecord.
    QObject::connect(link, &FieldLink::updateRecord, link, [link, write] {
        if (!write() && link->dataSet())
            link->dataSet()->fail(link->lastError());
    });
}

// What the text editors share: a row change shows the field's value, a
// change of the value shows it unless input is pending, and pending input
// is written when the dataset asks.
static void connectTextLink(QWidget *editor, FieldLink *link, const std::function<void(bool)> &refresh,
                            const std::function<bool()> &write)
{
    // A row change passes force=true and overwrites pending input. A value change passes false, so
    // text being typed survives changes made elsewhere.
    QObject::connect(link, &FieldLink::rowChanged, editor, [refresh] { refresh(true); });
    QObject::connect(link, &FieldLink::valueChanged, editor, [refresh] { refresh(false); });
    connectUpdateRecord(link, write);
}

// Typed input is pending and puts the row into edit; when the dataset
// refuses, the field's value comes back and the reason is shown.
static void startEdit(QWidget *editor, FieldLink *link, bool &modified, bool busy,
                      const std::function<void(bool)> &refresh)
{
    // modified is set before the row is put into edit, so the input counts as pending even when
    // there is no row or an error is being shown (busy). If the dataset refuses edit, the stored
    // value is reloaded and the typed text is lost.
    modified = true;
    if (link->hasRow() && !busy && !link->edit()) {
        modified = false;
        refresh(true);
        showError(editor, link->lastError());
    }
}

// Writes pending input; when the field refuses it, it stays pending.
static bool writeInput(FieldLink *link, bool &modified, const QVariant &value)
{
    // The flag is cleared before writing, so a valueChanged that arrives during the write is not
    // skipped as pending input. It is set again only when the write fails.
    modified = false;
    if (link->write(value))
        return true;
    modified = true;
    return false;
}

// Leaving the editor writes pending input; a refused value is shown and
// stays in the editor to be corrected.
static void finishEdit(QWidget *editor, FieldLink *link, bool &busy, const std::function<bool()> &write)
{
    // busy stays set while the error is shown, so the editor's own editingFinished or focus-out
    // handler and startEdit do not act a second time if showing the error moves the focus.
    if (!write()) {
        busy = true;
        showError(editor, link->lastError());
        busy = false;
    }
}

// Integer types accept an optional sign and digits; floating types also accept '.' or ',' as the
// decimal mark and an exponent, e.g. "-1,5e3", "12," or ",5". Because everything is wrapped in
// (...)?, empty text is accepted as well. Any other type gets no validator (nullptr). The
// validator is owned by `parent`.
QValidator *numberValidator(QMetaType type, QObject *parent)
{
    switch (type.id()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("([+-]?\\d+)?")), parent);
    case QMetaType::Float:
    case QMetaType::Double:
        return new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("([+-]?(\\d+([.,]\\d*)?|[.,]\\d+)([eE][+-]?\\d+)?)?")), parent);
    default:
        return nullptr;
    }
}

// --- DbLineEdit ----------------------------------------------------------------------

DbLineEdit::DbLineEdit(QWidget *parent) : QLineEdit(parent), m_link(new FieldLink(this))
{
    connectTextLink(this, m_link, [this](bool force) { refresh(force); }, [this] { return writePending(); });
    // textEdited fires only for user input, not for setText in refresh, so reloading a value never
    // starts an edit.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (m_link->hasRow())
            startEdit(this, m_link, m_modified, m_busy, [this](bool force) { refresh(force); });
    });
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (!m_busy && m_modified)
            finishEdit(this, m_link, m_busy, [this] { return writePending(); });
    });
}

void DbLineEdit::setField(DataSet *dataSet, const QString &field)
{
    m_link->setField(dataSet, field);
}

// force is true for a row change. The maximum length applies only to string fields with a positive
// length. The validator is installed the first time one is missing; a non-number field gets
// nullptr, so the check runs again on the next refresh.
void DbLineEdit::refresh(bool force)
{
    if (m_modified && !force)
        return;
    m_modified = false;
    DataSet *ds = m_link->dataSet();
    if (ds && ds->isOpen()) {
        const int f = ds->fieldIndex(m_link->field());
        const int length = ds->fieldLength(f);
        if (length > 0 && ds->fieldType(f).id() == QMetaType::QString)
            setMaxLength(length);
        // A number field refuses what cannot be part of a number as it is
        // typed.
        if (f >= 0 && !validator())
            setValidator(numberValidator(ds->fieldType(f), this));
    }
    setText(vlm::data::displayText(m_link->value()));
    // Long text shows from its start rather than from its end.
    setCursorPosition(0);
}

// The range check runs before the write, and its error message is left in the link. The text goes
// to the dataset unconverted.
bool DbLineEdit::writePending()
{
    if (!m_modified)
        return true;
    if (!checkRange())
        return false;
    return writeInput(m_link, m_modified, text());
}

void DbLineEdit::setNumberRange(double minimum, double maximum)
{
    m_ranged = true;
    m_minimum = minimum;
    m_maximum = maximum;
}

// A ',' is read as the decimal point and the text is parsed in the C locale. Example: with range
// 0..100, "150,5" parses as 150.5 and is refused. A non-finite result is refused too. Empty text,
// or a grid without a range, passes.
bool DbLineEdit::checkRange()
{
    const QString typed = text().trimmed();
    if (!m_ranged || typed.isEmpty())
        return true;
    bool ok = false;
    const double number = QLocale::c().toDouble(QString(typed).replace(QLatin1Char(','), QLatin1Char('.')), &ok);
    // Text that is no number at all is refused by the field itself.
    if (!ok || (std::isfinite(number) && number >= m_minimum && number <= m_maximum))
        return true;
    // The bounds are printed with 15 significant digits, so 0.1 shows as 0.1 and not as a long
    // binary expansion.
    m_link->setError(uiText("NotInRange", "%1: \"%2\" is not a number from %3 to %4.")
                         .arg(fieldCaption(m_link->field()), typed, QString::number(m_minimum, 'g', 15),
                              QString::number(m_maximum, 'g', 15)));
    return false;
}

// --- DbMemo ---------------------------------------------------------------------------

DbMemo::DbMemo(QWidget *parent) : QPlainTextEdit(parent), m_link(new FieldLink(this))
{
    connectTextLink(this, m_link, [this](bool force) { refresh(force); }, [this] { return writePending(); });
    // textChanged also fires for setPlainText, both in refresh and in the cut below; m_refreshing
    // keeps those from counting as typed input.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (m_refreshing)
            return;
        // Text over the limit is cut to its first m_maxLength characters, and the cursor is put
        // back no further than the end. Example: limit 10, paste to 14 characters with the cursor
        // at 14: the text is cut to 10 and the cursor lands at 10.
        if (m_maxLength > 0 && toPlainText().size() > m_maxLength) {
            m_refreshing = true;
            QTextCursor c = textCursor();
            const int at = c.position();
            setPlainText(toPlainText().left(m_maxLength));
            c = textCursor();
            c.setPosition(std::min(at, m_maxLength));
            setTextCursor(c);
            m_refreshing = false;
        }
        if (m_link->hasRow())
            startEdit(this, m_link, m_modified, m_busy, [this](bool force) { refresh(force); });
    });
}

void DbMemo::setField(DataSet *dataSet, const QString &field)
{
    m_link->setField(dataSet, field);
}

void DbMemo::refresh(bool force)
{
    if (m_modified && !force)
        return;
    m_modified = false;
    m_refreshing = true;
    setPlainText(vlm::data::displayText(m_link->value()));
    m_refreshing = false;
}

bool DbMemo::writePending()
{
    return !m_modified || writeInput(m_link, m_modified, toPlainText());
}

// A QPlainTextEdit has no editingFinished signal, so losing the focus is when pending input is
// written.
void DbMemo::focusOutEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (!m_busy && m_modified)
        finishEdit(this, m_link, m_busy, [this] { return writePending(); });
}

// --- DbCheckBox ------------------------------------------------------------------------

DbCheckBox::DbCheckBox(QWidget *parent) : QCheckBox(parent), m_link(new FieldLink(this))
{
    // The third state is kept for "no value". nextCheckState below makes a click switch only
    // between checked and unchecked.
    setTristate(true);
    connect(m_link, &FieldLink::rowChanged, this, &DbCheckBox::refresh);
    connect(m_link, &FieldLink::valueChanged, this, &DbCheckBox::refresh);
    // Without a row the box snaps back. After a write, refresh shows the stored value, so a
    // refused value does not stay ticked.
    connect(this, &QCheckBox::clicked, this, [this] {
        if (!m_link->hasRow()) {
            refresh();
            return;
        }
        if (!m_link->write(checkState() == Qt::Checked ? m_checked : m_unchecked))
            showError(this, m_link->lastError());
        refresh();
    });
}

void DbCheckBox::setField(DataSet *dataSet, const QString &field)
{
    m_link->setField(dataSet, field);
}

void DbCheckBox::setValues(const QVariant &checked, const QVariant &unchecked)
{
    m_checked = checked;
    m_unchecked = unchecked;
    refresh();
}

void DbCheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

// A bool field compares as a bool. If both values convert to integers they compare as numbers, so
// "1" matches 1. Otherwise their texts are compared. Any valid value other than m_checked shows
// unchecked, even one that differs from m_unchecked.
void DbCheckBox::refresh()
{
    const QVariant v = m_link->value();
    Qt::CheckState state = Qt::PartiallyChecked;
    if (v.isValid()) {
        bool a = false, b = false;
        const qlonglong n = v.toLongLong(&a);
        const qlonglong c = m_checked.toLongLong(&b);
        const bool isChecked = v.metaType().id() == QMetaType::Bool ? v.toBool() == m_checked.toBool()
                               : (a && b)                           ? n == c
                                                                    : v.toString() == m_checked.toString();
        state = isChecked ? Qt::Checked : Qt::Unchecked;
    }
    // The blocker keeps this refresh from emitting the box's signals.
    const QSignalBlocker block(this);
    setCheckState(state);
}

// --- DbLookupComboBox ----------------------------------------------------------------------

DbLookupComboBox::DbLookupComboBox(QWidget *parent)
    : QComboBox(parent), m_link(new FieldLink(this)), m_listModel(new vlm::data::DataSetModel(this))
{
    m_listModel->setReadOnly(true);
    setModel(m_listModel);
    // The box's width and its drop-down do not measure every row of the
    // list: a list of a hundred thousand partners would be measured at
    // every first show.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(16);
    if (auto *listView = qobject_cast<QListView *>(view()))
        listView->setUniformItemSizes(true);
    auto sync = [this] { syncIndex(); };
    // The list shows the display field's column, or column 0 when that field is missing
    // (fieldIndex gives -1).
    connect(m_listModel, &QAbstractItemModel::modelReset, this, [this] {
        if (m_list)
            setModelColumn(std::max(0, m_list->fieldIndex(m_displayField)));
        syncIndex();
    });
    connect(m_listModel, &QAbstractItemModel::rowsInserted, this, sync);
    connect(m_listModel, &QAbstractItemModel::rowsRemoved, this, sync);
    connect(m_listModel, &QAbstractItemModel::dataChanged, this, sync);
    connect(this, qOverload<int>(&QComboBox::activated), this, &DbLookupComboBox::onActivated);
    auto fromField = [this] {
        if (!m_link->isBound())
            return;
        const QVariant v = m_link->value();
        // Validity is compared as well, so going between an invalid and a valid key always counts
        // as a change.
        if (v != m_key || v.isValid() != m_key.isValid()) {
            m_key = v;
            syncIndex();
            emit keyValueChanged(m_key);
        }
        // The key's text may have changed with the row.
        update();
    };
    connect(m_link, &FieldLink::rowChanged, this, fromField);
    connect(m_link, &FieldLink::valueChanged, this, fromField);
}

void DbLookupComboBox::setListSource(DataSet *list, const QString &keyField, const QString &displayField)
{
    m_list = list;
    m_keyField = keyField;
    m_displayField = displayField;
    m_listModel->setDataSet(list);
}

void DbLookupComboBox::setField(DataSet *dataSet, const QString &field)
{
    m_link->setField(dataSet, field);
}

void DbLookupComboBox::setTextField(const QString &field)
{
    m_textField = field;
    update();
}

void DbLookupComboBox::setKeyValue(const QVariant &key)
{
    // A null key is stored as an invalid QVariant. Changing the key clears the text set with the
    // earlier key.
    const bool same = key.isValid() == m_key.isValid() && (!key.isValid() || key == m_key);
    if (!same)
        m_keyText.clear();
    m_key = key.isValid() && !key.isNull() ? key : QVariant();
    syncIndex();
    update();
    if (!same)
        emit keyValueChanged(m_key);
}

void DbLookupComboBox::setKeyValue(const QVariant &key, const QString &text)
{
    setKeyValue(key);
    // Text given with an invalid key is dropped.
    m_keyText = m_key.isValid() ? text : QString();
    update();
}

// The text comes from the text field of the bound dataset's current row when one is set, otherwise
// from the text passed to setKeyValue.
QString DbLookupComboBox::keyText() const
{
    if (!m_key.isValid())
        return QString();
    if (!m_textField.isEmpty() && m_link->hasRow())
        return vlm::data::displayText(m_link->dataSet()->value(m_textField));
    return m_keyText;
}

QString DbLookupComboBox::shownText() const
{
    return currentIndex() >= 0 ? currentText() : keyText();
}

// m_demand is asked to provide the list before it is shown or typed into. On failure its error is
// shown and the caller stops.
bool DbLookupComboBox::demandList()
{
    if (!m_demand)
        return true;
    QString error;
    if (m_demand(&error))
        return true;
    showError(this, error);
    return false;
}

void DbLookupComboBox::showPopup()
{
    if (demandList())
        QComboBox::showPopup();
}

void DbLookupComboBox::keyPressEvent(QKeyEvent *event)
{
    // Moving on (Tab, Escape) and modifiers alone do not need the list.
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_Meta:
        break;
    default:
        if (!demandList()) {
            // The key is consumed, so the combo box does not act on an unavailable list.
            event->accept();
            return;
        }
    }
    QComboBox::keyPressEvent(event);
}

void DbLookupComboBox::paintEvent(QPaintEvent *)
{
    // As QComboBox paints itself; without a row of the list the key's own
    // text is shown.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // An index of -1 means the key has no row in the list, for example while the list is still
    // closed.
    if (currentIndex() < 0)
        option.currentText = keyText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// A closed list, a missing list or no key gives -1, which clears the box's index.
int DbLookupComboBox::rowOfKey() const
{
    if (!m_list || !m_list->isOpen() || !m_key.isValid())
        return -1;
    return m_list->findRow(m_list->fieldIndex(m_keyField), m_key);
}

void DbLookupComboBox::syncIndex()
{
    const int row = rowOfKey();
    // The blocker stops this index change from emitting the box's signals.
    const QSignalBlocker block(this);
    if (currentIndex() != row)
        setCurrentIndex(row);
}

void DbLookupComboBox::onActivated(int row)
{
    if (!m_list || row < 0 || row >= m_list->rowCount()) {
        syncIndex();
        return;
    }
    // The key is read before the list moves, because moving might fail.
    const QVariant key = m_list->value(row, m_list->fieldIndex(m_keyField));
    // The list follows the choice, so that handlers can read the chosen row.
    if (m_list->currentRow() != row && !m_list->moveTo(row)) {
        showError(this, m_list->lastError());
        syncIndex();
        return;
    }
    if (m_link->isBound()) {
        if (!m_link->write(key)) {
            showError(this, m_link->lastError());
            // After a refused write, the key shown comes back to the field's stored value.
            m_key = m_link->value();
            syncIndex();
            return;
        }
    }
    // changed is worked out before m_key is overwritten. keyActivated is still emitted for every
    // activation, even one that picks the same key.
    const bool changed = key != m_key || key.isValid() != m_key.isValid();
    m_key = key;
    m_keyText = m_list->displayText(row, m_list->fieldIndex(m_displayField));
    syncIndex();
    if (changed)
        emit keyValueChanged(m_key);
    emit keyActivated(m_key);
}

// --- DbDateTimeEdit ----------------------------------------------------------------------

DbDateTimeEdit::DbDateTimeEdit(QWidget *parent) : QLineEdit(parent), m_link(new FieldLink(this))
{
    connectTextLink(this, m_link, [this](bool force) { refresh(force); }, [this] { return writePending(); });
    // Text typed without a row stays as typed; it is not written.
    connect(this, &QLineEdit::textEdited, this,
            [this] { startEdit(this, m_link, m_modified, m_busy, [this](bool force) { refresh(force); }); });
    connect(this, &QLineEdit::editingFinished, this, [this] {
        if (!m_busy && m_modified && m_link->hasRow())
            finishEdit(this, m_link, m_busy, [this] { return writePending(); });
    });
}

void DbDateTimeEdit::setField(DataSet *dataSet, const QString &field)
{
    m_link->setField(dataSet, field);
}

// Unparseable text gives an invalid QVariant. Empty text passes isTextValid, so unless
// parseDateTime accepts it, it is written as that invalid value.
QVariant DbDateTimeEdit::dateTime() const
{
    const QDateTime dt = vlm::data::parseDateTime(text());
    return dt.isValid() ? QVariant(dt) : QVariant();
}

bool DbDateTimeEdit::isTextValid() const
{
    return text().trimmed().isEmpty() || vlm::data::parseDateTime(text()).isValid();
}

// A value set from code counts as pending input when there is a row, but the row is not put into
// edit here.
void DbDateTimeEdit::setDateTime(const QVariant &value)
{
    setText(value.isValid() && !value.isNull() ? value.toDateTime().toString(QLatin1String(vlm::data::DateTimeFormat))
                                               : QString());
    if (m_link->hasRow())
        m_modified = true;
}

void DbDateTimeEdit::refresh(bool force)
{
    if (m_modified && !force)
        return;
    m_modified = false;
    const QVariant v = m_link->value();
    setText(v.isValid() ? v.toDateTime().toString(QLatin1String(vlm::data::DateTimeFormat)) : QString());
}

bool DbDateTimeEdit::writePending()
{
    if (!m_modified || !m_link->hasRow())
        return true;
    // Emitted before the check, so connected handlers can see or change the text before it is
    // validated and written.
    emit updateData();
    if (!isTextValid()) {
        m_link->setError(uiText("BadDateTime", "%1: \"%2\" is not a valid date and time.").arg(fieldCaption(m_link->field()), text().trimmed()));
        return false;
    }
    return writeInput(m_link, m_modified, dateTime());
}

}  // namespace vlm::widgets
