// The dictionary editor and its three modes.
#include "fmEdit.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/dataset.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"
#include "windowregistry.h"

namespace vlm {

// The window made here has no list and an empty caption key, so each of its modes returns before
// anything is shown: DoInfo does nothing, DoSelect gives no id and DoEdit gives false.
VLM_REGISTER_WINDOW(TfrmEdit, new TfrmEdit(nullptr, QString()));

namespace {

// The design-time title; FormShow sets it again before TranslateForm, so every show translates
// from the same caption before the Directories entry replaces it.
const QString DesignCaption = QStringLiteral("Справочник");

// A flat tool button with a tooltip and an icon from the current style, named so that it can be
// found by its object name.
QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoRaise(true);
    button->setToolTip(hint);
    button->setIcon(parent->style()->standardIcon(icon));
    return button;
}

QPushButton *closingButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(QLatin1String(name));
    // Neither Enter nor Escape presses it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

// `list` may be null; then the grid and navigator get no dataset and m_keeper stays null, and
// every mode returns before showModal, which uses m_keeper.
TfrmEdit::TfrmEdit(data::DataSet *list, const QString &captionKey, QWidget *parent)
    : QDialog(parent), m_list(list), m_captionKey(captionKey), m_keeper(nullptr)
{
    setObjectName(QStringLiteral("frmEdit"));
    setWindowTitle(DesignCaption);
    resize(484, 439);

    bAdd = speedButton(this, "bAdd", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bDel = speedButton(this, "bDel", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    DBNavigator1 = new widgets::NavigatorBar(this, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post
                                                       | widgets::NavigatorBar::Cancel);
    DBNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    bRefresh = speedButton(this, "bRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    EditGrid = new widgets::DataGrid(this);
    EditGrid->setObjectName(QStringLiteral("EditGrid"));
    EditGrid->setFilterRowVisible(true);
    bSelect = closingButton(this, "bSelect", QStringLiteral("Выбрать"));
    // bSelect stays hidden until DoSelect or DoEdit shows it; DoInfo hides it again, so the same
    // window can serve every mode in turn.
    bSelect->setVisible(false);
    bClose = closingButton(this, "bClose", QStringLiteral("Закрыть"));

    auto *top = new QHBoxLayout;
    top->addWidget(bAdd);
    top->addWidget(bDel);
    top->addWidget(DBNavigator1);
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
        DBNavigator1->setDataSet(m_list);
        // The keeper follows m_list for the window's whole life but is enabled only while
        // showModal runs.
        m_keeper = new RowKeeper(m_list, this);
    }

    connect(bAdd, &QToolButton::clicked, this, &TfrmEdit::bAddClick);
    connect(bDel, &QToolButton::clicked, this, &TfrmEdit::bDelClick);
    connect(bRefresh, &QToolButton::clicked, this, &TfrmEdit::bRefreshClick);
    // The window closes after the handler, whatever the handler met.
    connect(bSelect, &QPushButton::clicked, this, [this] {
        bSelectClick();
        accept();
    });
    // reject reaches done like accept does, so closing without a choice still runs FormClose and
    // posts a changed row.
    connect(bClose, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmEdit::~TfrmEdit() = default;

// --- modes -------------------------------------------------------------------------

void TfrmEdit::DoInfo()
{
    // Tag 0 makes bSelectClick store the chosen id in m_selected; in this mode bSelect is hidden,
    // so only closing ends the window.
    Tag = 0;
    bSelect->setVisible(false);
    if (!m_list)
        return;
    if (!m_list->open()) {
        widgets::showError(this, m_list->lastError());
        return;
    }
    showModal();
}

std::optional<int> TfrmEdit::DoSelect(const QString &idField, const QVariant &current)
{
    Tag = 0;
    bSelect->setVisible(true);
    // Cleared first so that closing with bClose, which never calls bSelectClick, returns no id.
    m_selected.reset();
    if (!m_list)
        return std::nullopt;
    if (!m_list->open()) {
        widgets::showError(this, m_list->lastError());
        return std::nullopt;
    }
    m_idField = idField;
    // An invalid `current` leaves the list on whatever row it already had.
    positionOn(current);
    showModal();
    return m_selected;
}

bool TfrmEdit::DoEdit(const QString &idField, data::DataSet *target, const QString &targetField)
{
    // Set before the checks, with m_written cleared, so an early return reports false and no
    // earlier result leaks into this call.
    Tag = 1;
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
    // Only a target with a current row names a value to start on; otherwise the list stays where
    // it is.
    if (target->isOpen() && target->currentRow() >= 0)
        positionOn(target->value(targetField));
    showModal();
    // True only when bSelectClick both set the target field and posted the target; a failed post
    // shows its error and still closes the window, returning false.
    return m_written;
}

// The result of exec is returned but none of the three modes reads it; they report through
// m_selected and m_written.
int TfrmEdit::showModal()
{
    // The list keeps its row by key while shown, also when a refresh
    // elsewhere reads it again (a choice posts the target, which may
    // reload every lookup list).
    m_keeper->setKeyField(m_idField);
    m_keeper->setEnabled(true);
    const int result = exec();
    // Disabled again after the window closes, so a later reload of the shared list elsewhere no
    // longer moves it by key.
    m_keeper->setEnabled(false);
    return result;
}

void TfrmEdit::positionOn(const QVariant &value)
{
    // Nothing to look for: an invalid value or an empty list leaves the current row.
    if (!value.isValid() || m_list->isEmpty())
        return;
    // Already on the row, e.g. value 7 with the current row's id 7: locate is skipped and the row
    // stays current.
    if (m_list->currentRow() >= 0 && m_list->value(m_idField) == value)
        return;
    // No row holds it (or the filter hides it): the list stays where it is.
    m_list->locate(m_idField, value, data::DataSet::CaseInsensitive);
}

// The current row's id as an int; no id while the list is closed or has no current row, while a
// new row is being inserted (it has no stored id yet), or when the id does not convert to int,
// such as an empty value.
std::optional<int> TfrmEdit::currentId() const
{
    if (!m_list || !m_list->isOpen() || m_list->currentRow() < 0
        || m_list->state() == data::DataSet::State::Insert)
        return std::nullopt;
    bool ok = false;
    const int id = m_list->value(m_idField).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

// --- handlers ----------------------------------------------------------------------

void TfrmEdit::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only a show that the program asks for, such as exec, runs FormShow; one that the window
    // system sends does not translate the window again.
    if (!event->spontaneous())
        FormShow();
}

void TfrmEdit::keyPressEvent(QKeyEvent *event)
{
    // The window has no cancel button: Escape does not close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmEdit::FormShow()
{
    setWindowTitle(DesignCaption);
    TranslateForm(this);
    loadFieldCaptions(EditGrid);
    EditGrid->optimizeColumnWidths();
    // The title becomes the Directories entry keyed by m_captionKey; without such an entry the key
    // itself is shown.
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
    const std::optional<int> id = currentId();
    // In select mode an empty id is stored too, so a press on bSelect with no usable row makes
    // DoSelect return no id.
    if (Tag == 0) {
        m_selected = id;
        return;
    }
    // Nothing chosen: the target stays as it was.
    if (!id || !m_targetDataSet)
        return;
    // A failed setValue or post shows the target's error and leaves m_written false; the lambda
    // closes the window anyway.
    if (!m_targetDataSet->setValue(m_targetField, *id) || !m_targetDataSet->post()) {
        widgets::showError(this, m_targetDataSet->lastError());
        return;
    }
    m_written = true;
}

void TfrmEdit::bAddClick()
{
    // The new row is only appended here; it is stored when the operator posts it or leaves it, not
    // by FormClose.
    if (m_list && !m_list->append())
        widgets::showError(this, m_list->lastError());
}

void TfrmEdit::bDelClick()
{
    if (!m_list || !m_list->isOpen() || m_list->currentRow() < 0)
        return;
    const QString text =
        LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QStringLiteral("DelRecord"));
    // When m_confirmDelete is set it answers instead of askDeleteQuestion; a refusal deletes
    // nothing.
    const bool yes = m_confirmDelete ? m_confirmDelete(this, text) : askDeleteQuestion(this, text);
    if (yes && !m_list->deleteRow())
        widgets::showError(this, m_list->lastError());
}

void TfrmEdit::bRefreshClick()
{
    if (!m_list)
        return;
    // The key to keep the row by: the id field of DoSelect or DoEdit, else the list's key column,
    // else its first field; in DoInfo, with m_idField empty and no key column, the first field is
    // used.
    const QString key = !m_idField.isEmpty() ? m_idField
                        : !m_list->keyColumn().isEmpty() ? m_list->keyColumn()
                                                         : m_list->fieldName(0);
    if (!postAndReloadByKey(EditGrid, key))
        widgets::showError(this, m_list->lastError());
}

// Every path that ends the dialog passes here (bSelect, bClose, the close box), so FormClose
// always runs before the dialog closes.
void TfrmEdit::done(int result)
{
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
    // The filter belongs to the shared list: every lookup box sees all
    // rows again.
    if (!clearGridFilter(EditGrid))
        widgets::showError(this, EditGrid->dataSet()->lastError());
}

}  // namespace vlm
