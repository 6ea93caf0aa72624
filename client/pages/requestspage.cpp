// The Requests page's frame: the list panel above, the request editor with
// its detail pages below, and the splitter between them.
#include "requestspage.h"

#include <algorithm>

#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include "pubprocs.h"
#include "widgets/named.h"
#include "widgets/pagecontrol.h"

namespace vlm {

using widgets::named;

namespace {

constexpr int RequestsHelpContext = 2;
constexpr int EditPanelDesignHeight = 300;
constexpr int SplitterWidth = 5;
// The height the list asks for while the page is not laid out yet.
constexpr int ListDesignHeight = 574;

// The request editor: its height is its state, so it may shrink to a
// line of a few pixels whatever its contents need. The list above it is a
// panel of the same kind.
class EditorPanel : public QWidget
{
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

QWidget *addDetailTab(QTabWidget *tabs, const char *name, const QString &caption)
{
    auto *page = named(new QWidget, name);
    new QVBoxLayout(page);
    tabs->addTab(page, caption);
    return page;
}

}  // namespace

RequestsPage::RequestsPage(const QSqlDatabase &db, LookupLists *lists, std::function<int()> currentUser,
                           QWidget *parent)
    : ConsolePage(db, lists, "pIssues", RequestsHelpContext, parent), m_currentUser(std::move(currentUser))
{
    createPanels();
    createRequestList();
}

RequestsPage::~RequestsPage() = default;

void RequestsPage::createPanels()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    editorSplitter = named(new QSplitter(Qt::Vertical, this), "Splitter1");
    editorSplitter->setHandleWidth(SplitterWidth);
    editorSplitter->setChildrenCollapsible(false);
    layout->addWidget(editorSplitter);

    // The list, like the editor, takes whatever height the splitter leaves
    // it, so that the editor's height alone states its open or closed state.
    MainPanel = named(new EditorPanel, "MainPanel");
    new QVBoxLayout(MainPanel);
    MainPanel->layout()->setContentsMargins(0, 0, 0, 0);
    editorSplitter->addWidget(MainPanel);

    editor.EditPanel = named(new EditorPanel, "EditPanel");
    editorSplitter->addWidget(editor.EditPanel);
    editorSplitter->setStretchFactor(0, 1);
    editorSplitter->setStretchFactor(1, 0);

    auto *editorLayout = new QVBoxLayout(editor.EditPanel);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->setSpacing(0);
    editor.bMiniClose = named(new QPushButton(editor.EditPanel), "bMiniClose");
    editor.bMiniClose->setFixedSize(16, 16);
    editor.bMiniClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    editor.bMiniClose->setIconSize(QSize(12, 12));
    editor.bMiniClose->setFlat(true);

    // The detail pages other than the main page are filled by the classes
    // plugged in through addDetailPage. bMiniClose sits at the right end of
    // their tab row, where it takes no height from the pages.
    editor.PageControl = named(new widgets::PageControl(editor.EditPanel), "PageControl");
    editor.PageControl->setCornerWidget(editor.bMiniClose, Qt::TopRightCorner);
    editorLayout->addWidget(editor.PageControl, 1);
    editor.MainPage = addDetailTab(editor.PageControl, "MainPage", QStringLiteral("Главная"));
    editor.ClientsPage = addDetailTab(editor.PageControl, "ClientsPage", QStringLiteral("Доп. клиенты"));
    editor.FilesPage = addDetailTab(editor.PageControl, "FilesPage", QStringLiteral("Файлы"));
    editor.HistoryPage = addDetailTab(editor.PageControl, "HistoryPage", QStringLiteral("Действия"));
    editor.CIPage = addDetailTab(editor.PageControl, "CIPage", QStringLiteral("Конфигурация"));
    editor.SolutionPage = addDetailTab(editor.PageControl, "SolutionPage", QStringLiteral("Решение"));

    setEditPanelHeight(EditPanelDesignHeight);
    connect(editorSplitter, &QSplitter::splitterMoved, this,
            [this] { m_editPanelHeight = editorSplitter->sizes().value(1); });
}

void RequestsPage::setEditPanelHeight(int height)
{
    m_editPanelHeight = std::max(height, 0);
    const QList<int> sizes = editorSplitter->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    // While the page is hidden the splitter has no real size yet: the list
    // asks for plenty and takes what is left once the page is laid out,
    // since only the list stretches.
    const int list = editorSplitter->isVisible() ? std::max(total - m_editPanelHeight, 0)
                                                 : std::max(total - m_editPanelHeight, ListDesignHeight);
    editorSplitter->setSizes({list, m_editPanelHeight});
}

void RequestsPage::activated()
{
    bRefreshClick();
}

}  // namespace vlm
