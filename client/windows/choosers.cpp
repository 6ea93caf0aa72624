/*
 * Makes and owns the main window's chooser windows. The column chooser and the partners window are
 * made on first use, kept in guarded pointers and deleted with this object. The dictionary editor
 * is made anew on each call through Editor: it is attached to the column chooser, handed the
 * current modal run, and destroyed when the call returns. setModalRun reaches the partners window
 * at once if it exists; a partners window or editor made later gets the run when it is created.
 */
#include "choosers.h"

#include "fmColumns.h"
#include "fmEdit.h"
#include "fmPartners.h"
#include "gridlayouts.h"
#include "lookuplists.h"
#include "widgets/datagrid.h"

namespace vlm {

// Its parent is `window`, so it is destroyed with the main window.
Choosers::Choosers(const QSqlDatabase &db, LookupLists *lists, QWidget *window)
    : QObject(window), m_db(db), m_lists(lists), m_window(window)
{
    setObjectName(QStringLiteral("Choosers"));
}

Choosers::~Choosers()
{
    // Deleting a QPointer whose window is already gone deletes null, which does nothing.
    delete m_partners;
    delete m_columnChooser;
}

void Choosers::createDialogs()
{
    // The column chooser first; partners() attaches its grids to that chooser.
    columnChooser();
    partners();
}

TColumnProp *Choosers::columnChooser()
{
    if (!m_columnChooser)
        m_columnChooser = new TColumnProp(m_window);
    return m_columnChooser;
}

TfrmPartners *Choosers::partners()
{
    if (m_partners)
        return m_partners;
    TfrmPartners::Choosers choosers;
    // The current SLA is passed on, so the editor can open on it.
    choosers.sla = [this](const QVariant &currentSla) {
        return select(m_lists->serviceLevels(), QStringLiteral("SLAid"), currentSla);
    };
    choosers.group = [this] { return select(m_lists->list(QStringLiteral("qPartnerGroups")), QStringLiteral("PartnerGroupID")); };
    m_partners = new TfrmPartners(m_db, m_lists->serviceLevels(), m_lists->list(QStringLiteral("qCommunications")),
                                  choosers, m_window);
    // The right mouse button on each of the three partner grids opens the column chooser.
    for (widgets::DataGrid *grid : {m_partners->EditGrid, m_partners->gContacts, m_partners->gGroups})
        attach(grid);
    if (m_modalRun)
        m_partners->setModalRun(m_modalRun);
    return m_partners;
}

void Choosers::attach(widgets::DataGrid *grid)
{
    if (grid)
        AttachColumnChooser(grid, columnChooser());
}

void Choosers::rightClick(QWidget *grid, Qt::MouseButton button)
{
    // qobject_cast gives null for a widget that is not a DataGrid; RightClick receives that null.
    RightClick(columnChooser(), qobject_cast<widgets::DataGrid *>(grid), button);
}

namespace {

// The dictionary editor for one use: it is made for its list.
struct Editor {
    Editor(Choosers *choosers, data::DataSet *list, QWidget *window, const Choosers::ModalRun &run)
        : editor(list, list->objectName(), window)
    {
        choosers->attach(editor.grid());
        if (run)
            editor.setModalRun(run);
    }
    TfrmEdit editor;
};

}  // namespace

void Choosers::info(data::DataSet *list)
{
    // The temporary Editor lives until the end of this statement, so the editor window is
    // destroyed as soon as DoInfo returns.
    Editor(this, list, m_window, m_modalRun).editor.DoInfo();
}

std::optional<int> Choosers::select(data::DataSet *list, const QString &idField, const QVariant &current)
{
    return Editor(this, list, m_window, m_modalRun).editor.DoSelect(idField, current);
}

bool Choosers::edit(data::DataSet *list, const QString &idField, data::DataSet *target, const QString &targetField)
{
    return Editor(this, list, m_window, m_modalRun).editor.DoEdit(idField, target, targetField);
}

void Choosers::showPartners()
{
    partners()->ShowPartners();
}

std::optional<int> Choosers::selectPartner()
{
    return partners()->SelectPartners();
}

bool Choosers::editPartner(data::DataSet *target, const QString &targetField)
{
    return partners()->EditPartners(target, targetField);
}

void Choosers::setModalRun(ModalRun run)
{
    m_modalRun = std::move(run);
    if (m_partners)
        m_partners->setModalRun(m_modalRun);
}

}  // namespace vlm
