/*
 * Shows one row of request statistics per operator for a chosen day. The rows come from the qToday
 * statement, opened with parameter d. The date box can be empty: an empty day is stored as the
 * sentinel date NoDay, which the box shows as blank, and day() turns it back into an invalid
 * QDate. The data reload on the refresh button, on a pick in the calendar popup, and in
 * activate(), which first resets the day to today. Double-clicking a row emits operatorChosen with
 * that row's userid.
 */
#include "todaycontent.h"

#include <QCalendarWidget>
#include <QDate>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/dataset.h"
#include "pubprocs.h"
#include "widgethelpers.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"
#include "windowregistry.h"

namespace vlm {

VLM_REGISTER_WINDOW(TodayContent, new TodayContent(QSqlDatabase()));

namespace {

// The box shows this date as empty.
const QDate NoDay(1900, 1, 1);

// Each field becomes a 70-pixel column with a sum footer, in this order, after userid and
// username.
const QStringList CountFields = {
    QStringLiteral("Openqty"),      QStringLiteral("inprogress"),   QStringLiteral("Paused"),
    QStringLiteral("registeredtoday"), QStringLiteral("closedtoday"), QStringLiteral("todotoday"),
    QStringLiteral("registeredtm"), QStringLiteral("todotm"),       QStringLiteral("closedtm"),
    QStringLiteral("pointstoday"),  QStringLiteral("pointstm"),
};

}  // namespace

TodayContent::TodayContent(const QSqlDatabase &db, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TodayContent"));

    lStat = boldLabel(this, "lStat", QStringLiteral("Статистика за"));
    // lStat's bold font is reused for the grid's header and footer rows.
    const QFont bold = lStat->font();

    DateToday = new QDateEdit(this);
    DateToday->setObjectName(QStringLiteral("DateToday"));
    DateToday->setCalendarPopup(true);
    // QDateEdit shows the special value text whenever the date equals the minimum, so NoDay is
    // shown as a blank box.
    DateToday->setMinimumDate(NoDay);
    DateToday->setSpecialValueText(QStringLiteral(" "));
    DateToday->setDate(QDate::currentDate());

    bTodayRefresh = pictureButton(this, "bTodayRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);

    qToday = new data::DataSet(this);
    qToday->setObjectName(QStringLiteral("qToday"));
    qToday->setDatabase(db);
    qToday->setStatement(QStringLiteral("client"), QStringLiteral("qToday"));

    gToday = new widgets::DataGrid(this);
    gToday->setObjectName(QStringLiteral("gToday"));
    // The Count footer on userid gives the number of operator rows; each column in CountFields
    // gets a total instead.
    QList<widgets::GridColumn> columns{
        widgets::GridColumn(QStringLiteral("userid"), 50, widgets::FooterKind::Count),
        widgets::GridColumn(QStringLiteral("username"), 150),
    };
    for (const QString &field : CountFields)
        columns << widgets::GridColumn(field, 70, widgets::FooterKind::Sum);
    gToday->setColumns(columns);
    gToday->setReadOnly(true);
    gToday->setFilterRowVisible(false);
    gToday->setFooterVisible(true);
    gToday->view()->horizontalHeader()->setFont(bold);
    // The footer is looked up by object name; if the grid has no such child, the footer keeps its
    // normal font.
    if (QWidget *footer = gToday->findChild<QWidget *>(QStringLiteral("footerRow")))
        footer->setFont(bold);
    gToday->setDataSet(qToday);

    auto *top = new QHBoxLayout;
    top->addWidget(lStat);
    top->addWidget(DateToday);
    top->addWidget(bTodayRefresh);
    top->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(gToday, 1);

    connect(bTodayRefresh, &QToolButton::clicked, this, &TodayContent::bTodayRefreshClick);
    // The popup sets the date before it closes; the refresh runs after.
    connect(DateToday->calendarWidget(), &QCalendarWidget::clicked, this, &TodayContent::datebegCloseUp,
            Qt::QueuedConnection);
    // activated also covers a choice confirmed with Enter in the popup.
    connect(DateToday->calendarWidget(), &QCalendarWidget::activated, this, &TodayContent::datebegCloseUp,
            Qt::QueuedConnection);
    connect(gToday, &widgets::DataGrid::doubleClicked, this, &TodayContent::gTodayDblClick);
    DateToday->installEventFilter(this);
}

// Delete empties the date box.
bool TodayContent::eventFilter(QObject *watched, QEvent *event)
{
    // Delete is consumed, so the date edit does not handle it itself; the box becomes empty.
    if (watched == DateToday && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
        setDay(QDate());
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The grid lets go of the statistics before either is destroyed.
TodayContent::~TodayContent()
{
    // Detaching here lets the grid release qToday while both still exist.
    gToday->setDataSet(nullptr);
}

QDate TodayContent::day() const
{
    const QDate d = DateToday->date();
    return d == NoDay ? QDate() : d;
}

void TodayContent::setDay(const QDate &day)
{
    DateToday->setDate(day.isValid() ? day : NoDay);
}

void TodayContent::bTodayRefreshClick()
{
    // Closing first makes open() run the statement again with the new parameter.
    qToday->close();
    const QDate d = day();
    // An empty day is bound as a typed null date rather than an untyped null. Example: Delete
    // gives NoDay, day() returns an invalid date, and d is sent as a null QDate.
    qToday->setParameter(QStringLiteral("d"), d.isValid() ? QVariant(d) : QVariant(QMetaType(QMetaType::QDate)));
    if (!qToday->open())
        widgets::showError(this, qToday->lastError());
}

void TodayContent::datebegCloseUp()
{
    bTodayRefreshClick();
}

void TodayContent::activate()
{
    // Each activation shows today, discarding whatever day the user picked before.
    setDay(QDate::currentDate());
    bTodayRefreshClick();
}

void TodayContent::gTodayDblClick()
{
    // With a closed or empty result there is no current row to read userid from.
    if (!qToday->isOpen() || qToday->isEmpty())
        return;
    emit operatorChosen(qToday->value(QStringLiteral("userid")).toInt());
}

}  // namespace vlm
