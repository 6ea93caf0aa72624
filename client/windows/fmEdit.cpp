// The dictionary editor and its three modes.
#include "fmEdit.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "gridlayouts.h"
#include "data/dataset.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"
#include "windowregistry.h"

namespace vlm {

VLM_REGISTER_WINDOW(TfrmEdit, new TfrmEdit(nullptr, QString()));

namespace {

const QString DesignCaption = QStringLiteral("Справочник");

}  // namespace

// `list` may be null: then nothing is bound to the grid, and each mode and handler returns early;
// `captionKey` picks the title.
TfrmEdit::TfrmEdit(data::DataSet *list, const QString &captionKey, QWidget *parent)
    : ChooserDialog(parent), m_list(list), m_captionKey(captionKey)
{
    setObjectName(QStringLiteral("frmEdit"));
    setWindowTitle(DesignCaption);
    resize(484, 439);

    bAdd = speedButton(this, "bAdd", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bDel = speedButton(this, "bDel", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    navigator = new widgets::NavigatorBar(this, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post
                                                       | widgets::NavigatorBar::Cancel);
    navigator->setObjectName(QStringLiteral("DBNavigator1"));
    bRefresh = speedButton(this, "bRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    EditGrid = new widgets::DataGrid(this);
    EditGrid->setObjectName(QStringLiteral("EditGrid"));
    EditGrid->setFilterRowVisible(true);
    bSelect = closingButton(this, "bSelect", QStringLiteral("Выбрать"));
    bSelect->setVisible(false);
    bClose = closingButton(this, "bClose", QStringLiteral("Закрыть"));

    auto *top = new QHBoxLayout;
    top->addWidget(bAdd);
    top->addWidget(bDel);
    top->addWidget(navigator);
    top->addWidget(bRefresh);
    top->addStretch(1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(bSelect);
    bottom->addStretch(1);
    bottom->addWidget(bClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(EditGrid, 1);
    layout->addLayout(bottom);

    if (m_list) {
        EditGrid->setDataSet(m_list);
        navigator->setDataSet(m_list);
        keepRowOf(m_list);
    }

    connect(bAdd, &QToolButton::clicked, this, &TfrmEdit::bAddClick);
    connect(bDel, &QToolButton::clicked, this, &TfrmEdit::bDelClick);
    connect(bRefresh, &QToolButton::clicked, this, &TfrmEdit::bRefreshClick);
    // The window closes after the handler, whatever the handler met.
    connect(bSelect, &QPushButton::clicked, this, [this] {
        bSelectClick();
        accept();
    });
    connect(bClose, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmEdit::~TfrmEdit() = default;

// --- modes -------------------------------------------------------------------------

void TfrmEdit::DoInfo()
{
    // Tag 0 makes bSelectClick store the id as DoSelect's result; Tag 1, set by DoEdit, makes it
    // write the id into the target instead.
    Tag = 0;
    // Info mode hides the select button, so the window can only be closed with Close.
    bSelect->setVisible(false);
    if (!m_list)
        return;
    // A list that can't be opened reports its error and the window is not shown.
    if (!m_list->open()) {
        widgets::showError(this, m_list->lastError());
        return;
    }
    setKeptKeyField(m_idField);
    showModal();
}

std::optional<int> TfrmEdit::DoSelect(const QString &idField, const QVariant &current)
{
    Tag = 0;
    bSelect->setVisible(true);
    // The result is cleared before anything else, so an open failure or closing without Select
    // returns nothing.
    m_selected.reset();
    if (!m_list)
        return std::nullopt;
    if (!m_list->open()) {
        widgets::showError(this, m_list->lastError());
        return std::nullopt;
    }
    m_idField = idField;
    // The list is moved to `current` before the window shows, and the id field is handed to
    // setKeptKeyField.
    positionOn(current);
    setKeptKeyField(m_idField);
    showModal();
    return m_selected;
}

bool TfrmEdit::DoEdit(const QString &idField, data::DataSet *target, const QString &targetField)
{
    Tag = 1;
    // m_written is reset before the checks, so every early return and every close without a
    // successful write gives false.
    m_written = false;
    if (!m_list || !target)
        return false;
    if (!m_list->open()) {
        widgets::showError(this, m_list->lastError());
        return false;
    }
    bSelect->setVisible(true);
    m_idField = idField;
    m_targetDataSet = target;
    m_targetField = targetField;
    // The target's value is looked up only when the target is open and on a row; otherwise the
    // list keeps its position.
    if (target->isOpen() && target->currentRow() >= 0)
        positionOn(target->value(targetField));
    setKeptKeyField(m_idField);
    showModal();
    return m_written;
}

void TfrmEdit::positionOn(const QVariant &value)
{
    // An invalid value or an empty list skips the search, and so does a list already on a row
    // holding the value; the search ignores case.
    if (!value.isValid() || m_list->isEmpty())
        return;
    if (m_list->currentRow() >= 0 && m_list->value(m_idField) == value)
        return;
    // No row holds it (or the filter hides it): the list stays where it is.
    m_list->locate(m_idField, value, data::DataSet::CaseInsensitive);
}

// --- handlers ----------------------------------------------------------------------

void TfrmEdit::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Non-spontaneous show events come from the program's own show call, so FormShow does not
    // rerun when the window system shows the dialog again, e.g. after minimising.
    if (!event->spontaneous())
        FormShow();
}

void TfrmEdit::FormShow()
{
    // The design caption is put back before TranslateForm runs; the final title is the Directories
    // entry for m_captionKey, which is also the default text when the entry is missing.
    setWindowTitle(DesignCaption);
    TranslateForm(this);
    LoadFieldCaptions(EditGrid);
    EditGrid->optimizeColumnWidths();
    setWindowTitle(LanguageIni().ReadString(QStringLiteral("Directories"), m_captionKey, m_captionKey));
}

void TfrmEdit::bSelectClick()
{
    // A changed row is stored first, so that its id is one the database
    // holds; a refused change chooses nothing.
    if (m_list && m_list->state() == data::DataSet::State::Edit && !m_list->post()) {
        widgets::showError(this, m_list->lastError());
        return;
    }
    // In select mode the id, or nothing, becomes DoSelect's result; in edit mode it is written to
    // the target field, and writeChoice's result becomes DoEdit's return.
    const std::optional<int> id = storedRowId(m_list, m_idField);
    if (Tag == 0) {
        m_selected = id;
        return;
    }
    // Nothing chosen: the target stays as it was.
    if (id && m_targetDataSet)
        m_written = writeChoice(m_targetDataSet, m_targetField, *id);
}

void TfrmEdit::bAddClick()
{
    if (m_list)
        appendRow(m_list);
}

void TfrmEdit::bDelClick()
{
    if (m_list)
        deleteCurrentRow(m_list, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"),
                                                          QStringLiteral("DelRecord")));
}

void TfrmEdit::bRefreshClick()
{
    if (!m_list)
        return;
    // The reload key is the id field of the current mode, else the list's key column, else its
    // first field.
    const QString key = !m_idField.isEmpty() ? m_idField
                        : !m_list->keyColumn().isEmpty() ? m_list->keyColumn()
                                                         : m_list->fieldName(0);
    // On failure the list's own error text is shown.
    if (!postAndReloadByKey(EditGrid, key))
        widgets::showError(this, m_list->lastError());
}

void TfrmEdit::done(int result)
{
    // FormClose runs on every closing path (Select, Close or the frame's close button) before the
    // dialog finishes.
    FormClose();
    QDialog::done(result);
}

void TfrmEdit::FormClose()
{
    if (!m_list)
        return;
    // A changed stored row is posted; a new row is stored only when the
    // operator posts it or leaves it.
    if (m_list->state() == data::DataSet::State::Edit && !m_list->post())
        widgets::showError(this, m_list->lastError());
    // Clearing the filter moves the list, and a move would post the new
    // row: it is dropped first.
    if (m_list->state() == data::DataSet::State::Insert)
        m_list->cancel();
    // The filter belongs to the shared list: every lookup box sees all
    // rows again.
    if (!clearGridFilter(EditGrid))
        widgets::showError(this, EditGrid->dataSet()->lastError());
}

}  // namespace vlm
