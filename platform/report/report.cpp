/*
 * Loads a report template, runs its SQL datasets against a database and renders the result for
 * printing, preview, PDF, ODT, HTML or CSV. load and loadText parse text into m_template, while
 * setVariable and setConnection store inputs and clear m_ran, so the next output call reruns
 * through ensureRun. run() opens a private clone of the connection and reads every dataset inside
 * one rolled-back snapshot, checking after each one that the session state did not change. build()
 * turns the template's bands and m_results into a QTextDocument, which print() paginates with a
 * footer and the export functions write out. Failures go to m_error through fail(), which returns
 * false.
 */
#include "report.h"

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QDateTime>
#include <QAction>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewDialog>
#include <QScreen>

#include <algorithm>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSqlDriver>
#include <QSqlError>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>
#include <QToolBar>
#include <QSqlQuery>

#include "db/command.h"
#include "db/connection.h"
#include "db/serverrows.h"
#include "db/statements.h"
#include "db/transaction.h"

// The engine's own statements, compiled into this library.
static void initReportStatements()
{
    // Registers the resource that holds the statements named below; the Report constructor calls
    // it once per process.
    Q_INIT_RESOURCE(reportstatements);
}

namespace vlm::report {

namespace {

// The area under which vlm::db::statement looks up this file's named statements: snapshot,
// sessionstate, servertimeout and datasetrows.
const QString Area = QStringLiteral("report");

// The server's own time-out of a dataset, for a client that is gone: later
// than the engine's, which cancels the statement from outside.
constexpr int ServerTimeoutMarginMs = 5000;

// An unset variable still carries its type: a null QDate for dates and a null int for everything
// else.
QVariant nullOf(VariableType type)
{
    return type == VariableType::Date ? QVariant(QMetaType::fromType<QDate>()) : QVariant(QMetaType::fromType<int>());
}

// Only built-in numeric types count; a string is never a number here, even when it holds digits.
bool isNumber(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Double: case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Decides whether a column's double total is shown with two decimals.
bool isFloat(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A value as the report shows it: dates in the user's short format,
// fractions with two decimals.
QString displayText(const QVariant &v)
{
    // Null and invalid values show as empty text.
    if (!v.isValid() || v.isNull())
        return {};
    const QLocale locale;
    switch (v.typeId()) {
    case QMetaType::QDate:
        return locale.toString(v.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // The time is 24-hour hours and minutes; seconds are dropped.
        return locale.toString(dt.date(), QLocale::ShortFormat) + u' ' + dt.time().toString(QStringLiteral("hh:mm"));
    }
    case QMetaType::Double: case QMetaType::Float:
        // Fractions always show two decimals in the user's locale, e.g. 2.5 as 2.50 in English.
        return locale.toString(v.toDouble(), 'f', 2);
    default:
        return v.toString();
    }
}

// A value in a CSV file: machine-readable dates and numbers. A text that
// starts like a formula (=, +, -, @, a tab or a carriage return) is written
// as a text cell: with a leading apostrophe, quoted.
QString csvText(const QVariant &v, bool number)
{
    // A null value becomes an empty cell.
    if (!v.isValid() || v.isNull())
        return {};
    QString text;
    bool quote = false;
    if (v.typeId() == QMetaType::QDate) {
        text = v.toDate().toString(Qt::ISODate);
    } else if (v.typeId() == QMetaType::QDateTime) {
        text = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    } else {
        text = v.toString();
        static const QString formulaStart = QStringLiteral("=+-@\t\r");
        // `number` marks exact numeric columns, so a value such as "-12.50" there is not taken for
        // a formula. For example, the text =SUM(A1) becomes '=SUM(A1) and is then quoted.
        if (!number && !isNumber(v) && !text.isEmpty() && formulaStart.contains(text.front())) {
            text.prepend(u'\'');
            quote = true;
        }
    }
    // Quoting follows the usual CSV rule of doubling inner quotes, so a "b" is written as "a
    // ""b""".
    if (quote || text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r'))
        text = u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
    return text;
}

// The exact sum of two decimal numbers in the server's text form
// ("-1234.5600"); an empty text when either is not a plain decimal (NaN,
// Infinity).
QString addDecimals(const QString &a, const QString &b)
{
    // Both numbers are padded to the same width and scale and added digit by digit. Trace of
    // "-1234.56" + "100.5": the scale is 2 and the width is 5, giving the digit strings "0123456"
    // and "0010050". The signs differ and the first is larger, so it subtracts to "0113406", which
    // reads back as 1134.06 with the sign of the larger number: "-1134.06".
    struct Decimal {
        bool negative = false;
        QString whole, fraction;
    };
    const auto parse = [](const QString &text, Decimal *d) {
        static const QRegularExpression re(QStringLiteral("^(-?)([0-9]+)(?:\\.([0-9]+))?$"));
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            return false;
        d->negative = !m.captured(1).isEmpty();
        d->whole = m.captured(2);
        d->fraction = m.captured(3);
        return true;
    };
    Decimal x, y;
    if (!parse(a, &x) || !parse(b, &y))
        return {};
    // The scale is the longer fraction; the shorter one is padded with zeros on the right, so
    // "100.5" takes part as 100.50.
    const qsizetype scale = qMax(x.fraction.size(), y.fraction.size());
    // The extra leading digit holds a final carry, so "999" + "1" gives "1000" without growing the
    // string.
    const qsizetype width = qMax(x.whole.size(), y.whole.size()) + 1;
    const auto digits = [&](const Decimal &d) {
        return d.whole.rightJustified(width, u'0') + d.fraction.leftJustified(scale, u'0');
    };
    QString p = digits(x), q = digits(y);
    bool negative = x.negative;
    QString sum(p.size(), u'0');
    if (x.negative == y.negative) {
        int carry = 0;
        for (qsizetype i = p.size() - 1; i >= 0; --i) {
            const int d = p.at(i).digitValue() + q.at(i).digitValue() + carry;
            sum[i] = QChar(u'0' + d % 10);
            carry = d / 10;
        }
    } else {
        // Both strings have the same length and only digits, so comparing the text compares their
        // sizes; the larger one is taken first and gives its sign.
        if (p < q) {  // same width: text order is number order
            std::swap(p, q);
            negative = y.negative;
        }
        int borrow = 0;
        for (qsizetype i = p.size() - 1; i >= 0; --i) {
            int d = p.at(i).digitValue() - q.at(i).digitValue() - borrow;
            borrow = d < 0 ? 1 : 0;
            // A borrow adds ten back to the digit, e.g. 3 - 5 becomes 8 with a borrow of 1 into
            // the next place.
            sum[i] = QChar(u'0' + d + borrow * 10);
        }
    }
    QString whole = sum.left(sum.size() - scale);
    // Leading zeros of the padding go, but one zero stays before the point, as in "0.25".
    while (whole.size() > 1 && whole.front() == u'0')
        whole.remove(0, 1);
    const QString fraction = sum.right(scale);
    QString text = scale > 0 ? whole + u'.' + fraction : whole;
    // A result of zero gets no sign, so "-1.5" + "1.5" gives "0.0" rather than "-0.0".
    if (negative && text.contains(QRegularExpression(QStringLiteral("[1-9]"))))
        text.prepend(u'-');
    return text;
}

// Field lists are stored lower-cased, so looking up a lower-cased name makes field names
// case-insensitive; -1 when absent.
int fieldIndex(const QStringList &fields, const QString &name)
{
    return int(fields.indexOf(name.toLower()));
}

// The generic families "sans-serif" and "serif" also set a style hint, so font matching can fall
// back to a font of that kind. The default 13 px becomes 9.75 pt.
QFont reportFont(const Template &t)
{
    QFont font(t.fontFamily);
    if (t.fontFamily.compare(u"sans-serif", Qt::CaseInsensitive) == 0)
        font.setStyleHint(QFont::SansSerif);
    else if (t.fontFamily.compare(u"serif", Qt::CaseInsensitive) == 0)
        font.setStyleHint(QFont::Serif);
    // Sizes are given in pixels of a 96 dpi screen; points scale to any device.
    font.setPointSizeF(t.fontPixels * 72.0 / 96.0);
    return font;
}

// The template's margins are in millimetres.
QPageLayout pageLayout(const Template &t)
{
    return QPageLayout(QPageSize(t.pageSize), t.orientation, t.marginsMm, QPageLayout::Millimeter);
}

// Running totals of a detail band's columns. Numeric columns (`exact`)
// are summed exactly on their text.
struct Totals {
    // Double sums of columns whose values are not exact.
    QList<double> sums;
    // Text sums of exact columns, each starting at "0". Once a value is not a plain decimal, the
    // sum becomes empty and stays empty for the rest of the column.
    QList<QString> exactSums;
    // Whether any value added to the column was a float, which chooses two decimals for its total.
    QList<bool> fractional;
    // Non-null values per column, used by Count totals.
    QList<int> counts;
    // Every row added, nulls included, which is what {count} shows in a label.
    int rows = 0;

    explicit Totals(qsizetype columns)
        : sums(columns, 0), exactSums(columns, QStringLiteral("0")), fractional(columns, false), counts(columns, 0)
    {
    }
    // Nulls are skipped entirely and count for nothing. Non-numeric values in inexact columns are
    // only counted.
    void add(int column, const QVariant &v, bool exact)
    {
        if (!v.isValid() || v.isNull())
            return;
        counts[column] += 1;
        if (exact)
            exactSums[column] = addDecimals(exactSums.at(column), v.toString());
        else if (isNumber(v)) {
            sums[column] += v.toDouble();
            fractional[column] = fractional[column] || isFloat(v);
        }
    }
    // Count totals show the number of non-null values; exact columns show their text sum; other
    // columns show two decimals if any float was added, and a whole number otherwise.
    QString text(const Column &c, int column, bool exact) const
    {
        if (c.total == Total::Count)
            return QString::number(counts.at(column));
        if (exact)
            return exactSums.at(column);
        if (fractional.at(column))
            return QLocale().toString(sums.at(column), 'f', 2);
        return QString::number(qlonglong(sums.at(column)));
    }
};

}  // namespace

Report::Report(const QList<VariableInfo> &variables) : m_variables(variables)
{
    // The initializer of a function-local static runs once, however many reports are created.
    static const bool registered = (initReportStatements(), true);
    Q_UNUSED(registered);
}

// Unknown names fall back to Integer; callers pass names already resolved by
// canonicalVariableName.
VariableType Report::typeOf(const QString &canonical) const
{
    for (const VariableInfo &v : m_variables) {
        if (canonical == v.name)
            return v.type;
    }
    return VariableType::Integer;
}

Report::~Report() = default;

// Returns false so that callers can write `return fail(...)`; the position is given for errors
// tied to the template text.
bool Report::fail(const QString &message, int line, int col)
{
    m_error = Error{line, col, message};
    return false;
}

bool Report::load(const QString &path)
{
    // Everything is cleared before the file is checked, so a failed load leaves no template
    // loaded.
    m_loaded = false;
    m_ran = false;
    m_template = Template();
    QFile file(path);
    if (!file.exists())
        return fail(QStringLiteral("The template file \"%1\" does not exist.").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The template file \"%1\" cannot be read: %2").arg(path, file.errorString()));
    return loadText(QString::fromUtf8(file.readAll()));
}

bool Report::loadText(const QString &text)
{
    m_loaded = false;
    m_ran = false;
    m_error = Error();
    Template t;
    // The text is parsed into a local copy, so m_template is replaced only on success, while
    // m_loaded stays false on failure.
    if (!parseTemplate(text, m_variables, &t, &m_error))
        return false;
    m_template = t;
    m_loaded = true;
    return true;
}

bool Report::setVariable(const QString &name, const QVariant &value)
{
    const QString canonical = canonicalVariableName(m_variables, name);
    if (canonical.isEmpty())
        return fail(QStringLiteral("Unknown variable \"%1\".").arg(name));
    const VariableType type = typeOf(canonical);
    QVariant typed = nullOf(type);
    // An invalid or null value stores the typed null, which unsets the variable.
    if (value.isValid() && !value.isNull()) {
        if (type == VariableType::Date) {
            if (value.typeId() == QMetaType::QDate)
                typed = value.toDate();
            else if (value.typeId() == QMetaType::QDateTime)
                typed = value.toDateTime().date();
            else
                return fail(QStringLiteral("Variable \"%1\" takes a date.").arg(canonical));
        } else {
            bool ok = false;
            const qlonglong n = value.toLongLong(&ok);
            // Any value that converts to an integer within int range is accepted, e.g. the string
            // "42"; "3000000000" is refused. Dates are refused outright.
            if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()
                || value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime)
                return fail(QStringLiteral("Variable \"%1\" takes an integer, not \"%2\".").arg(canonical, value.toString()));
            typed = int(n);
        }
    }
    m_values.insert(canonical, typed);
    // A new value makes earlier results stale, so the next output reruns the datasets.
    m_ran = false;
    m_error = Error();
    return true;
}

// An unknown name gives an invalid QVariant; a known variable that was never set gives its typed
// null.
QVariant Report::variable(const QString &name) const
{
    const QString canonical = canonicalVariableName(m_variables, name);
    if (canonical.isEmpty())
        return {};
    return m_values.value(canonical, nullOf(typeOf(canonical)));
}

// Only the name is kept; the connection is looked up again at each run, so it must still be
// registered then.
void Report::setConnection(const QSqlDatabase &db)
{
    m_connectionName = db.connectionName();
    m_ran = false;
}

bool Report::run()
{
    m_ran = false;
    m_results.clear();
    m_error = Error();
    if (!m_loaded)
        return fail(QStringLiteral("No template is loaded."));
    // A template without datasets succeeds without any connection.
    if (m_template.datasets.isEmpty()) {
        m_ran = true;
        return true;
    }
    const QSqlDatabase source = QSqlDatabase::database(m_connectionName, false);
    if (m_connectionName.isEmpty() || !source.isValid())
        return fail(QStringLiteral("The report has no database connection."));

    // Each run gets its own clone name, and the template's statements run on that clone rather
    // than on the caller's connection.
    static int serial = 0;
    const QString cloneName = QStringLiteral("vlm_report_%1").arg(++serial);
    bool ok = false;
    {
        // The handle lives in its own scope so that no QSqlDatabase object still refers to the
        // clone when removeDatabase is called.
        QSqlDatabase db = QSqlDatabase::cloneDatabase(source, cloneName);
        // The return value of fail is dropped here; ok stays false, and run returns it.
        if (!db.open())
            fail(QStringLiteral("Cannot connect to the database: %1").arg(vlm::db::errorText(db.lastError())));
        else
            ok = runDatasets(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(cloneName);
    m_ran = ok;
    return ok;
}

namespace {

// The session as the report's statements must leave it, one line per item
// in order; empty when it cannot be read.
QStringList sessionState(QSqlDatabase &db, QString *error)
{
    // Callers treat an empty list as failure, including a query that succeeds with no rows.
    QSqlQuery q(db);
    if (!q.exec(vlm::db::statement(Area, QStringLiteral("sessionstate")))) {
        *error = vlm::db::errorText(q.lastError());
        return {};
    }
    QStringList lines;
    while (q.next())
        lines << q.value(0).toString();
    return lines;
}

}  // namespace

bool Report::runDatasets(QSqlDatabase &db)
{
    // One consistent read-only snapshot for all datasets; nothing is ever
    // kept: the transaction is always rolled back.
    vlm::db::Transaction snapshot(db);
    if (!snapshot.isActive())
        return fail(vlm::db::errorText(snapshot.lastError()));
    QSqlQuery q(db);
    if (!q.exec(vlm::db::statement(Area, QStringLiteral("snapshot"))))
        return fail(vlm::db::errorText(q.lastError()));
    QString error;
    // The server's limit is the engine's plus the margin, e.g. 30000 ms becomes 35000. The qint64
    // sum cannot overflow even at the largest int timeout.
    bool ok = vlm::db::run(db, Area, QStringLiteral("servertimeout"),
                           {{QStringLiteral("milliseconds"), QString::number(qint64(m_timeoutMs) + ServerTimeoutMarginMs)}},
                           &error);
    // The statement that reads a dataset's rows is prepared once, before
    // the session's state is taken, and given up after the rollback.
    QSqlQuery rows(db);
    if (ok && !rows.prepare(vlm::db::statement(Area, QStringLiteral("datasetrows")))) {
        error = vlm::db::errorText(rows.lastError());
        ok = false;
    }
    // The state is read after the prepare, so the prepared row statement is part of the baseline
    // and is not reported as a change.
    const QStringList state = ok ? sessionState(db, &error) : QStringList();
    if (!ok || state.isEmpty())
        ok = fail(error);
    // Datasets run in template order and stop at the first failure; results of the earlier ones
    // stay in m_results, but run() reports failure.
    for (qsizetype i = 0; ok && i < m_template.datasets.size(); ++i)
        ok = runDataset(db, rows, m_template.datasets.at(i), state);
    // Rolled back on success and failure alike, once all datasets are read.
    snapshot.rollback();
    return ok;
}

bool Report::runDataset(QSqlDatabase &db, QSqlQuery &rows, const Dataset &d, const QStringList &state)
{
    // Each dataset is one query: the server parses a single command here,
    // and the subquery admits only one that returns rows. The statement
    // keeps its line numbers in the server's messages.
    QString statement = indexedStatement(d.sql, m_variables).trimmed();
    // Trailing semicolons go, e.g. "select 1 ;;" becomes "select 1", since one cannot stand inside
    // the subquery.
    while (statement.endsWith(u';'))
        statement = statement.chopped(1).trimmed();
    // The newline before the closing parenthesis keeps a trailing "--" comment in the template's
    // SQL from commenting it out.
    const QString sql = QStringLiteral("SELECT * FROM (") + statement + QStringLiteral("\n) AS dataset");
    QList<vlm::db::ColumnInfo> columns;
    QString error;
    // Column names and types come from describing the wrapped statement before it runs, so an
    // error in the SQL is reported at the dataset's position.
    if (!vlm::db::describe(db, sql, {vlm::db::IntegerArrayType, vlm::db::DateArrayType}, &columns, &error))
        return fail(QStringLiteral("Dataset \"%1\": %2").arg(d.name, error), d.line, d.col);

    // The values as two arrays, integers and dates, in the order of the
    // variables of each type.
    QStringList integers, dates;
    // Both arrays follow m_variables order, with NULL for unset values. For example, an integer
    // set to 5, an unset date and a set date give "{5}" and "{NULL,<ISO date>}".
    for (const VariableInfo &v : m_variables) {
        const QVariant value = variable(v.name);
        if (v.type == VariableType::Date)
            dates << (value.isNull() ? QStringLiteral("NULL") : value.toDate().toString(Qt::ISODate));
        else
            integers << (value.isNull() ? QStringLiteral("NULL") : QString::number(value.toInt()));
    }
    rows.bindValue(QStringLiteral(":statement"), sql);
    rows.bindValue(QStringLiteral(":integers"), QString(u'{' + integers.join(u',') + u'}'));
    rows.bindValue(QStringLiteral(":dates"), QString(u'{' + dates.join(u',') + u'}'));
    Result result;
    for (const vlm::db::ColumnInfo &c : columns) {
        // Names are lower-cased for fieldIndex; `exact` marks exact numeric columns, which are
        // summed and exported as text.
        result.fields << c.name.toLower();
        result.exact << vlm::db::isExactNumberType(c.type);
    }
    {
        bool ran = false;
        bool expired = false;
        {
            // The deadline covers only the exec; `expired` is read before the deadline goes out of
            // scope.
            const vlm::db::StatementDeadline deadline(db, m_timeoutMs);
            ran = rows.exec();
            expired = deadline.expired();
        }
        if (!ran)
            error = vlm::db::errorText(rows.lastError());
        // A stopped statement also fails to run, so the timeout is reported first, with the limit
        // in seconds, e.g. 30000 ms as 30.
        if (expired)
            return fail(QStringLiteral("Dataset \"%1\" ran longer than the statement timeout of %2 s and was stopped.")
                            .arg(d.name, QLocale().toString(m_timeoutMs / 1000.0)),
                        d.line, d.col);
        if (!ran)
            return fail(QStringLiteral("Dataset \"%1\": %2").arg(d.name, error), d.line, d.col);
        QStringList fields;
        while (rows.next()) {
            // Each row arrives as one text in column 0 and is split into exactly as many fields as
            // the described columns.
            if (!vlm::db::rowValueFields(rows.value(0).toString(), int(columns.size()), &fields))
                return fail(QStringLiteral("Dataset \"%1\": a row could not be read.").arg(d.name), d.line, d.col);
            QVariantList row;
            row.reserve(fields.size());
            for (qsizetype c = 0; c < fields.size(); ++c)
                row << vlm::db::valueFromText(fields.at(c), columns.at(c).type);
            result.rows << row;
        }
    }
    // Nothing of the session may have changed: the role, the settings, a
    // lock or a prepared statement would outlast the statement (the
    // template's statement itself ran as the report reader, inside the
    // database's function, where no role can be changed).
    const QStringList after = sessionState(db, &error);
    if (after.isEmpty())
        return fail(QStringLiteral("Dataset \"%1\": %2").arg(d.name, error), d.line, d.col);
    // Reports the first line present only after the dataset, or else the first present only before
    // it.
    if (after != state) {
        QString changed;
        for (const QString &line : after) {
            if (!state.contains(line)) {
                changed = line;
                break;
            }
        }
        if (changed.isEmpty()) {
            for (const QString &line : state) {
                if (!after.contains(line)) {
                    changed = line;
                    break;
                }
            }
        }
        return fail(QStringLiteral("Dataset \"%1\" changed the session (%2); a report may only read.").arg(d.name, changed),
                    d.line, d.col);
    }
    // Results are keyed by the lower-cased dataset name, which fieldNames, rows and build use for
    // lookup.
    m_results.insert(d.name.toLower(), result);
    return true;
}

bool Report::ensureRun()
{
    // Reruns only when a load, variable or connection change has cleared m_ran.
    return m_ran || run();
}

// An unknown dataset gives an empty list, as does rows().
QStringList Report::fieldNames(const QString &dataset) const
{
    return m_results.value(dataset.toLower()).fields;
}

QList<QVariantList> Report::rows(const QString &dataset) const
{
    return m_results.value(dataset.toLower()).rows;
}

QString Report::variableText(const QString &canonical) const
{
    return displayText(variable(canonical));
}

// Replaces each {name} that starts with a letter or underscore. For example, with a result whose
// fields are ["city"] and row 2, "{City} in {year}, {nope}" gives row 2's city, the variable year,
// and "{nope}" unchanged.
QString Report::substitute(const QString &text, const Result *result, int row, int count) const
{
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)\\}"));
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString name = m.captured(1);
        // {count} is taken only when a result is given and then wins over a field or variable of
        // that name; it shows the `count` argument.
        if (result && name.compare(u"count", Qt::CaseInsensitive) == 0) {
            out += QString::number(count);
            continue;
        }
        // Without a row (-1, as for a summary) fields are not looked up, and the name falls
        // through to the variables.
        if (result && row >= 0) {
            const int index = fieldIndex(result->fields, name);
            if (index >= 0) {
                out += displayText(result->rows.at(row).at(index));
                continue;
            }
        }
        const QString canonical = canonicalVariableName(m_variables, name);
        out += canonical.isEmpty() ? m.captured(0) : variableText(canonical);
    }
    out += text.mid(last);
    return out;
}

bool Report::build(QTextDocument *doc)
{
    const QFont font = reportFont(m_template);
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    QTextCursor cursor(doc);
    bool firstBlock = true;
    // The first block reuses the document's initial empty block instead of inserting one, so the
    // document does not start with a blank paragraph.
    auto newBlock = [&](Qt::Alignment align = Qt::AlignLeft) {
        QTextBlockFormat bf;
        bf.setAlignment(align);
        bf.setBottomMargin(font.pointSizeF() * 0.5);
        if (firstBlock)
            cursor.setBlockFormat(bf);
        else
            cursor.insertBlock(bf);
        firstBlock = false;
    };
    QTextCharFormat plain;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);

    for (const Band &band : m_template.bands) {
        if (band.kind == Band::Title || band.kind == Band::Text) {
            newBlock();
            // Titles are bold at one and a half times the report font; text bands use the plain
            // format. Both see variables only.
            QTextCharFormat f = band.kind == Band::Title ? bold : plain;
            if (band.kind == Band::Title)
                f.setFontPointSize(font.pointSizeF() * 1.5);
            cursor.insertText(substitute(band.text, nullptr, -1, 0), f);
            continue;
        }
        // A dataset without results gives an empty Result, so every field check below fails with
        // "has no field".
        const Result result = m_results.value(band.dataset.toLower());
        // A record band lists its fields as "Title: value" lines from the first row only. Its
        // fields are checked even when the dataset is empty, and an empty dataset prints nothing.
        if (band.kind == Band::Record) {
            QList<int> indexes;
            for (const Field &f : band.fields) {
                const int index = fieldIndex(result.fields, f.name);
                if (index < 0)
                    return fail(QStringLiteral("Dataset \"%1\" has no field \"%2\".").arg(band.dataset, f.name), f.line, f.col);
                indexes << index;
            }
            if (result.rows.isEmpty())
                continue;
            for (qsizetype i = 0; i < band.fields.size(); ++i) {
                newBlock();
                cursor.insertText(band.fields.at(i).title + QStringLiteral(": "), bold);
                cursor.insertText(displayText(result.rows.first().at(indexes.at(i))), plain);
            }
            continue;
        }

        // Detail band: a table with a header row repeated on every page.
        QList<int> indexes;
        for (const Column &c : band.columns) {
            const int index = fieldIndex(result.fields, c.field);
            if (index < 0)
                return fail(QStringLiteral("Dataset \"%1\" has no field \"%2\".").arg(band.dataset, c.field), c.line, c.col);
            indexes << index;
        }
        // -1 means the band is not grouped; a named group field that the dataset lacks fails with
        // the band's position.
        const int groupIndex = band.groupField.isEmpty() ? -1 : fieldIndex(result.fields, band.groupField);
        if (!band.groupField.isEmpty() && groupIndex < 0)
            return fail(QStringLiteral("Dataset \"%1\" has no field \"%2\".").arg(band.dataset, band.groupField),
                        band.line, band.col);
        newBlock();
        const int columns = int(band.columns.size());
        QTextTableFormat tf;
        // The one header row is the first table row, which the layout repeats on each page the
        // table spans.
        tf.setHeaderRowCount(1);
        tf.setBorder(1);
        tf.setBorderBrush(QColor(0x90, 0x90, 0x90));
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(true);
        tf.setCellPadding(3);
        tf.setCellSpacing(0);
        tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        // `fixed` adds up the widths given in percent, and `free` counts columns without a width.
        double fixed = 0;
        int free = 0;
        for (const Column &c : band.columns) {
            fixed += c.width;
            free += c.width <= 0 ? 1 : 0;
        }
        QList<QTextLength> widths;
        for (const Column &c : band.columns) {
            // Columns without a width share what is left of 100 percent equally. For example, 30,
            // 20, 0, 0 gives 25 each; if the given widths reach 100 or more, the free columns get
            // 0.
            const double share = c.width > 0 ? c.width : (free > 0 ? qMax(0.0, 100 - fixed) / free : 0);
            widths << QTextLength(QTextLength::PercentageLength, share);
        }
        tf.setColumnWidthConstraints(widths);
        QTextTable *table = cursor.insertTable(1, columns, tf);

        auto setCell = [&](int row, int column, const QString &text, bool strong, Align align) {
            QTextTableCell cell = table->cellAt(row, column);
            QTextCursor cc = cell.firstCursorPosition();
            QTextBlockFormat bf;
            bf.setAlignment(align == Align::Right ? Qt::AlignRight : align == Align::Center ? Qt::AlignHCenter : Qt::AlignLeft);
            cc.setBlockFormat(bf);
            cc.insertText(text, strong ? bold : plain);
        };
        auto appendRow = [&]() {
            table->appendRows(1);
            return table->rows() - 1;
        };
        // The label sees the group's first row, or -1 for the summary, and {count} shows the rows
        // of these totals. A band with no totals and an empty label adds no row.
        auto totalsRow = [&](const QString &label, const Totals &totals, int labelRow) {
            bool any = false;
            for (const Column &c : band.columns)
                any = any || c.total != Total::None;
            const QString text = substitute(label, &result, labelRow, totals.rows);
            if (!any && text.isEmpty())
                return;
            int row = appendRow();
            int from = 0;
            if (!text.isEmpty()) {
                // When the first column carries a total, the label gets a full-width row of its
                // own, and the totals go on the next row.
                if (band.columns.first().total != Total::None) {
                    table->mergeCells(row, 0, 1, columns);
                    setCell(row, 0, text, true, Align::Left);
                    if (!any)
                        return;
                    row = appendRow();
                } else {
                    // Otherwise the label spans the leading run of columns without totals. For
                    // example, with four columns and a total only in the third, it merges the
                    // first two and the totals start at the third.
                    while (from + 1 < columns && band.columns.at(from + 1).total == Total::None)
                        ++from;
                    table->mergeCells(row, 0, 1, from + 1);
                    setCell(row, 0, text, true, Align::Left);
                    ++from;
                }
            }
            for (int c = from; c < columns; ++c) {
                if (band.columns.at(c).total != Total::None)
                    setCell(row, c, totals.text(band.columns.at(c), c, result.exact.value(indexes.at(c))), true,
                            band.columns.at(c).align);
            }
        };

        QTextTableCellFormat headFormat;
        headFormat.setBackground(QColor(0xe8, 0xe8, 0xe8));
        for (int c = 0; c < columns; ++c) {
            table->cellAt(0, c).setFormat(headFormat);
            setCell(0, c, band.columns.at(c).title, true, band.columns.at(c).align);
        }
        Totals all(columns);
        Totals group(columns);
        int groupStart = 0;
        const auto &rows = result.rows;
        for (int r = 0; r < rows.size(); ++r) {
            // Every change of the group value between neighbouring rows starts a new group. Rows
            // not ordered by the group field therefore repeat a group, and the footer of the group
            // just ended comes first.
            if (groupIndex >= 0 && (r == 0 || rows.at(r).at(groupIndex) != rows.at(r - 1).at(groupIndex))) {
                if (r > 0)
                    totalsRow(band.groupFooter, group, groupStart);
                group = Totals(columns);
                groupStart = r;
                // Without a header template, the group header shows the group value itself.
                const QString header = substitute(band.groupHeader.isEmpty() ? u'{' + band.groupField + u'}' : band.groupHeader,
                                                  &result, r, 0);
                const int row = appendRow();
                table->mergeCells(row, 0, 1, columns);
                setCell(row, 0, header, true, Align::Left);
            }
            const int row = appendRow();
            for (int c = 0; c < columns; ++c) {
                const QVariant &v = rows.at(r).at(indexes.at(c));
                setCell(row, c, displayText(v), false, band.columns.at(c).align);
                all.add(c, v, result.exact.value(indexes.at(c)));
                group.add(c, v, result.exact.value(indexes.at(c)));
            }
            all.rows += 1;
            group.rows += 1;
        }
        // The last group's footer is written after the loop; an empty dataset gets no group
        // footer, but its summary is still tried.
        if (groupIndex >= 0 && !rows.isEmpty())
            totalsRow(band.groupFooter, group, groupStart);
        totalsRow(band.summary, all, -1);
        // Moves the cursor out of the table so the next band follows it rather than landing in its
        // last cell.
        cursor.movePosition(QTextCursor::End);
    }
    return true;
}

bool Report::print(QPagedPaintDevice *device, bool keepLayout)
{
    if (!ensureRun())
        return false;
    // keepLayout leaves the device's page layout as it is, so a preview's printer keeps the layout
    // set there.
    if (!keepLayout)
        device->setPageLayout(pageLayout(m_template));
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(device);
    if (!build(&doc))
        return false;
    // One footer line and a bit more (1.6 line heights) is taken from the bottom of each page, and
    // the document paginates in the remaining body height.
    const QRectF area = device->pageLayout().paintRectPixels(device->logicalDpiX());
    QFont footerFont = reportFont(m_template);
    const double footerHeight = m_template.footer.isEmpty() ? 0 : QFontMetricsF(footerFont, device).height() * 1.6;
    const QSizeF body(area.width(), area.height() - footerHeight);
    doc.setPageSize(body);
    const int pages = doc.pageCount();
    QPainter painter;
    if (!painter.begin(device))
        return fail(QStringLiteral("Cannot write the pages."));
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            device->newPage();
        painter.save();
        // The whole document is drawn for each page, shifted up by the pages before it and clipped
        // to this page's slice. Page 2 of 300 px pages draws document y 600 to 900.
        painter.translate(0, -page * body.height());
        const QRectF clip(0, page * body.height(), body.width(), body.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        painter.setClipRect(clip);
        doc.documentLayout()->draw(&painter, context);
        painter.restore();
        if (!m_template.footer.isEmpty()) {
            QString text = m_template.footer;
            // {page} and {pages} are replaced case-insensitively before the other placeholders,
            // which see variables only.
            text.replace(QStringLiteral("{page}"), QString::number(page + 1), Qt::CaseInsensitive);
            text.replace(QStringLiteral("{pages}"), QString::number(pages), Qt::CaseInsensitive);
            painter.setFont(footerFont);
            painter.drawText(QRectF(0, body.height(), body.width(), footerHeight), Qt::AlignRight | Qt::AlignBottom,
                             substitute(text, nullptr, -1, 0));
        }
    }
    painter.end();
    return true;
}

// Starts at 1000 by 700, widens to fit the toolbar plus 40 px, shrinks to the screen's available
// area, and never goes below the dialog's minimum size hint.
void fitPreviewWindow(QDialog *preview)
{
    QSize size(1000, 700);
    if (auto *toolBar = preview->findChild<QToolBar *>())
        size.setWidth(std::max(size.width(), toolBar->sizeHint().width() + 40));
    if (const QScreen *screen = preview->screen())
        size = size.boundedTo(screen->availableGeometry().size());
    preview->resize(size.expandedTo(preview->minimumSizeHint()));
}

bool Report::preview(QWidget *parent)
{
    if (!ensureRun())
        return false;
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(pageLayout(m_template));
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setObjectName(QStringLiteral("fmReportPreview"));
    bool ok = true;
    // paintRequested can fire more than once while the dialog is open, and `ok` stays false after
    // any failed rendering, which preview() returns.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [this, &ok](QPrinter *target) { ok = print(target, true) && ok; });
    if (auto *toolBar = dialog.findChild<QToolBar *>()) {
        toolBar->addSeparator();
        QAction *exportAction = toolBar->addAction(QStringLiteral("Export..."));
        exportAction->setObjectName(QStringLiteral("aExport"));
        QObject::connect(exportAction, &QAction::triggered, &dialog, [this, &dialog] { exportDialog(&dialog); });
    }
    fitPreviewWindow(&dialog);
    dialog.exec();
    return ok;
}

// The filter list's order matters. Indexes 0 to 2 are the document formats, and each later index
// is a dataset in template order, so index 4 exports the second dataset as CSV.
void Report::exportDialog(QWidget *parent)
{
    QStringList filters = {QStringLiteral("PDF (*.pdf)"), QStringLiteral("OpenDocument text (*.odt)"),
                           QStringLiteral("HTML (*.html)")};
    for (const Dataset &d : m_template.datasets)
        filters << QStringLiteral("CSV, dataset %1 (*.csv)").arg(d.name);
    QString filter;
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Export"), QString(), filters.join(QStringLiteral(";;")),
                                                &filter);
    if (path.isEmpty())
        return;
    // A filter that is not found gives -1, which falls back to PDF.
    const qsizetype index = filters.indexOf(filter);
    const QString suffix = index >= 3 ? QStringLiteral("csv") : QStringList{QStringLiteral("pdf"), QStringLiteral("odt"),
                                                                            QStringLiteral("html")}.value(index, QStringLiteral("pdf"));
    // The suffix is added only when the chosen name has none, e.g. "sales" with a CSV filter
    // becomes "sales.csv".
    if (QFileInfo(path).suffix().isEmpty())
        path += u'.' + suffix;
    bool ok = false;
    if (index >= 3)
        ok = exportCsv(m_template.datasets.at(index - 3).name, path);
    else if (suffix == u"odt")
        ok = exportOdt(path);
    else if (suffix == u"html")
        ok = exportHtml(path);
    else
        ok = exportPdf(path);
    if (!ok) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Export"), m_error.text(), QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}

bool Report::exportPdf(const QString &path)
{
    if (!ensureRun())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    {
        QPdfWriter writer(&file);
        // The resolution is in dots per inch; print() sets the page layout from the template and
        // paints at the writer's logical resolution.
        writer.setResolution(300);
        writer.setCreator(QCoreApplication::applicationName());
        // The writer's scope ends before the commit, so the PDF is finished before the file is
        // replaced.
        if (!print(&writer))
            return false;  // the file as it was
    }
    if (!file.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    return true;
}

bool Report::exportOdt(const QString &path)
{
    if (!ensureRun())
        return false;
    QTextDocument doc;
    if (!build(&doc))
        return false;
    // The writer closes its device when done: it writes to memory, which
    // then replaces the file as a whole.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QTextDocumentWriter writer(&buffer, "odf");
    if (!writer.write(&doc))
        return fail(QStringLiteral("Cannot write \"%1\".").arg(path));
    return writeFile(path, buffer.data());
}

bool Report::exportHtml(const QString &path)
{
    if (!ensureRun())
        return false;
    QTextDocument doc;
    if (!build(&doc))
        return false;
    // The HTML is written as UTF-8 text and replaces the file as a whole through writeFile.
    return writeFile(path, doc.toHtml().toUtf8());
}

// QSaveFile replaces the file only on commit; an open, write or commit error leaves the earlier
// file in place.
bool Report::writeFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0 || !file.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    return true;
}

bool Report::exportCsv(const QString &dataset, const QString &path)
{
    // An unknown dataset is refused before ensureRun, so it does not start a run.
    if (!m_template.dataset(dataset))
        return fail(QStringLiteral("Unknown dataset \"%1\".").arg(dataset));
    if (!ensureRun())
        return false;
    const Result result = m_results.value(dataset.toLower());
    QString text;
    QStringList cells;
    // Header names are written as text, so a name that starts with a formula character is prefixed
    // and quoted too; lines end in CRLF.
    for (const QString &f : result.fields)
        cells << csvText(f, false);
    text += cells.join(u',') + QStringLiteral("\r\n");
    for (const QVariantList &row : result.rows) {
        cells.clear();
        for (qsizetype c = 0; c < row.size(); ++c)
            cells << csvText(row.at(c), result.exact.value(c));
        text += cells.join(u',') + QStringLiteral("\r\n");
    }
    return writeFile(path, text.toUtf8());
}

}  // namespace vlm::report
