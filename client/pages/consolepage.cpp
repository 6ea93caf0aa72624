/*
 * Base for console tab pages: keeps the connection and lookup lists, names the page, and sets its
 * help context only when the number is positive. placeWidget fills the page with one content
 * widget with no margins. The current-page helpers act on the nearest QTabWidget above the page;
 * outside one, the page is never current and makeCurrentPage does nothing.
 */
#include "consolepage.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "pubprocs.h"

namespace vlm {

namespace {

// Walks up through all ancestors, because a QTabWidget keeps its pages inside an inner stacked
// widget rather than as direct children.
QTabWidget *pageControlOf(const QWidget *page)
{
    for (QWidget *w = page->parentWidget(); w; w = w->parentWidget())
        if (auto *tabs = qobject_cast<QTabWidget *>(w))
            return tabs;
    return nullptr;
}

}  // namespace

ConsolePage::ConsolePage(const QSqlDatabase &db, LookupLists *lists, const char *name, int helpContext,
                         QWidget *parent)
    : QWidget(parent), m_db(db), m_lists(lists)
{
    setObjectName(QLatin1String(name));
    if (helpContext > 0)
        setHelpContext(this, helpContext);
}

void ConsolePage::placeWidget(QWidget *content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
}

bool ConsolePage::isCurrentPage() const
{
    const QTabWidget *tabs = pageControlOf(this);
    return tabs && tabs->currentWidget() == this;
}

void ConsolePage::makeCurrentPage()
{
    if (QTabWidget *tabs = pageControlOf(this))
        tabs->setCurrentWidget(this);
}

}  // namespace vlm
