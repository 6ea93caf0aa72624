#include "report.h"

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QDateTime>
#include <QAction>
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


#include "db/connection.h"

#include <libpq-fe.h>

namespace vlm::report {

namespace {

VariableType typeOf(const QString &canonical)
{
    for (const VariableInfo &v : variables()) {
        if (canonical == QLatin1String(v.name))
            return v.type;
    }
    return VariableType::Integer;
}

QVariant nullOf(VariableType type)
{
    return type == VariableType::Date ? QVariant(QMetaType::fromType<QDate>()) : QVariant(QMetaType::fromType<int>());
}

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

bool isFloat(const QVariant &v)
{
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float;
}

// A value as the report shows it: dates in the user's short format,
// fractions with two decimals.
QString displayText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    const QLocale locale;
    switch (v.typeId()) {
    case QMetaType::QDate:
        return locale.toString(v.toDate(), QLocale::ShortFormat);
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        return locale.toString(dt.date(), QLocale::ShortFormat) + u' ' + dt.time().toString(QStringLiteral("hh:mm"));
    }
    case QMetaType::Double: case QMetaType::Float:
        return locale.toString(v.toDouble(), 'f', 2);
    default:
        return v.toString();
    }
}

// A value in a CSV file: machine-readable dates and numbers.
QString csvText(const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return {};
    QString text;
    if (v.typeId() == QMetaType::QDate)
        text = v.toDate().toString(Qt::ISODate);
    else if (v.typeId() == QMetaType::QDateTime)
        text = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    else
        text = v.toString();
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r'))
        text = u'"' + QString(text).replace(u'"', QStringLiteral("\"\"")) + u'"';
    return text;
}

int fieldIndex(const QStringList &fields, const QString &name)
{
    return int(fields.indexOf(name.toLower()));
}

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

QPageLayout pageLayout(const Template &t)
{
    return QPageLayout(QPageSize(t.pageSize), t.orientation, t.marginsMm, QPageLayout::Millimeter);
}

// Running totals of a detail band's columns.
struct Totals {
    QList<double> sums;
    QList<bool> fractional;
    QList<int> counts;
    int rows = 0;

    explicit Totals(qsizetype columns) : sums(columns, 0), fractional(columns, false), counts(columns, 0) {}
    void add(int column, const QVariant &v)
    {
        if (!v.isValid() || v.isNull())
            return;
        counts[column] += 1;
        if (isNumber(v)) {
            sums[column] += v.toDouble();
            fractional[column] = fractional[column] || isFloat(v);
        }
    }
    QString text(const Column &c, int column) const
    {
        if (c.total == Total::Count)
            return QString::number(counts.at(column));
        if (fractional.at(column))
            return QLocale().toString(sums.at(column), 'f', 2);
        return QString::number(qlonglong(sums.at(column)));
    }
};

}  // namespace

Report::Report() = default;
Report::~Report() = default;

bool Report::fail(const QString &message, int line, int col)
{
    m_error = Error{line, col, message};
    return false;
}

bool Report::load(const QString &path)
{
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
    if (!parseTemplate(text, &t, &m_error))
        return false;
    m_template = t;
    m_loaded = true;
    return true;
}

bool Report::setVariable(const QString &name, const QVariant &value)
{
    const QString canonical = canonicalVariableName(name);
    if (canonical.isEmpty())
        return fail(QStringLiteral("Unknown variable \"%1\".").arg(name));
    const VariableType type = typeOf(canonical);
    QVariant typed = nullOf(type);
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
            if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()
                || value.typeId() == QMetaType::QDate || value.typeId() == QMetaType::QDateTime)
                return fail(QStringLiteral("Variable \"%1\" takes an integer, not \"%2\".").arg(canonical, value.toString()));
            typed = int(n);
        }
    }
    m_values.insert(canonical, typed);
    m_ran = false;
    m_error = Error();
    return true;
}

QVariant Report::variable(const QString &name) const
{
    const QString canonical = canonicalVariableName(name);
    if (canonical.isEmpty())
        return {};
    return m_values.value(canonical, nullOf(typeOf(canonical)));
}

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
    if (m_template.datasets.isEmpty()) {
        m_ran = true;
        return true;
    }
    const QSqlDatabase source = QSqlDatabase::database(m_connectionName, false);
    if (m_connectionName.isEmpty() || !source.isValid())
        return fail(QStringLiteral("The report has no database connection."));

    static int serial = 0;
    const QString cloneName = QStringLiteral("vlm_report_%1").arg(++serial);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(source, cloneName);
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

// A server result that frees itself.
struct PgResult {
    PGresult *res;
    explicit PgResult(PGresult *r) : res(r) {}
    ~PgResult() { PQclear(res); }
    PgResult(const PgResult &) = delete;
    PgResult &operator=(const PgResult &) = delete;
    bool ok() const
    {
        const ExecStatusType status = PQresultStatus(res);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    QString error() const { return QString::fromUtf8(PQresultErrorMessage(res)).trimmed(); }
};

constexpr Oid BoolOid = 16, Int8Oid = 20, Int2Oid = 21, Int4Oid = 23, OidOid = 26, Float4Oid = 700,
              Float8Oid = 701, NumericOid = 1700, DateOid = 1082, TimestampOid = 1114, TimestampTzOid = 1184;

// A value of the server's text form as the Qt type of its column type.
QVariant fromServer(const char *text, Oid type)
{
    const QString value = QString::fromUtf8(text);
    switch (type) {
    case BoolOid:
        return value == u't';
    case Int2Oid: case Int4Oid:
        return value.toInt();
    case Int8Oid: case OidOid:
        return value.toLongLong();
    case Float4Oid: case Float8Oid: case NumericOid:
        return value.toDouble();
    case DateOid:
        return QDate::fromString(value, Qt::ISODate);
    case TimestampOid: case TimestampTzOid:
        return QDateTime::fromString(value.left(23).replace(u' ', u'T'), Qt::ISODateWithMs);
    default:
        return value;
    }
}

}  // namespace

bool Report::runDatasets(QSqlDatabase &db)
{
    const QVariant handle = db.driver()->handle();
    // The driver's handle type is named after the libpq struct.
    const char *typeName = handle.typeName();
    if (!handle.isValid() || (qstrcmp(typeName, "PGconn*") != 0 && qstrcmp(typeName, "pg_conn*") != 0))
        return fail(QStringLiteral("The report needs a PostgreSQL connection."));
    PGconn *conn = *static_cast<PGconn *const *>(handle.data());

    // One consistent snapshot for all datasets; nothing is ever kept.
    PgResult begin(PQexec(conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    if (!begin.ok())
        return fail(begin.error());
    const QByteArray timeout = QByteArray::number(m_timeoutMs);
    const char *timeoutValue[] = {timeout.constData()};
    bool ok = true;
    {
        PgResult setTimeout(PQexecParams(conn, "SELECT set_config('statement_timeout', $1, true)", 1, nullptr,
                                         timeoutValue, nullptr, nullptr, 0));
        if (!setTimeout.ok())
            ok = fail(setTimeout.error());
    }
    for (qsizetype i = 0; ok && i < m_template.datasets.size(); ++i) {
        const Dataset &d = m_template.datasets.at(i);
        // Each dataset is one query: the extended protocol takes a single
        // statement, and the subquery admits only one that returns rows. The
        // statement keeps its line numbers in the server's messages.
        QStringList order;
        QString statement = numberedStatement(d.sql, &order).trimmed();
        while (statement.endsWith(u';'))
            statement = statement.chopped(1).trimmed();
        const QByteArray sql = (QStringLiteral("SELECT * FROM (") + statement
                                + QStringLiteral("\n) AS dataset")).toUtf8();
        QList<QByteArray> texts;
        QList<Oid> types;
        for (const QString &name : order) {
            const QVariant v = variable(name);
            texts << (v.isNull() ? QByteArray()
                                 : v.typeId() == QMetaType::QDate ? v.toDate().toString(Qt::ISODate).toUtf8()
                                                                  : QByteArray::number(v.toInt()));
            types << (typeOf(name) == VariableType::Date ? DateOid : Int4Oid);
        }
        QList<const char *> values;
        for (qsizetype p = 0; p < order.size(); ++p)
            values << (variable(order.at(p)).isNull() ? nullptr : texts.at(p).constData());
        PgResult result(PQexecParams(conn, sql.constData(), int(order.size()), types.constData(), values.constData(),
                                     nullptr, nullptr, 0));
        if (!result.ok()) {
            ok = fail(QStringLiteral("Dataset \"%1\": %2").arg(d.name, result.error()), d.line, d.col);
            break;
        }
        if (PQtransactionStatus(conn) != PQTRANS_INTRANS) {
            ok = fail(QStringLiteral("Dataset \"%1\" ended the transaction.").arg(d.name), d.line, d.col);
            break;
        }
        Result rows;
        const int fields = PQnfields(result.res);
        for (int c = 0; c < fields; ++c)
            rows.fields << QString::fromUtf8(PQfname(result.res, c)).toLower();
        const int count = PQntuples(result.res);
        rows.rows.reserve(count);
        for (int r = 0; r < count; ++r) {
            QVariantList row;
            row.reserve(fields);
            for (int c = 0; c < fields; ++c)
                row << (PQgetisnull(result.res, r, c) ? QVariant() : fromServer(PQgetvalue(result.res, r, c), PQftype(result.res, c)));
            rows.rows << row;
        }
        m_results.insert(d.name.toLower(), rows);
    }
    PgResult rollback(PQexec(conn, "ROLLBACK"));
    return ok;
}

bool Report::ensureRun()
{
    return m_ran || run();
}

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
        if (result && name.compare(u"count", Qt::CaseInsensitive) == 0) {
            out += QString::number(count);
            continue;
        }
        if (result && row >= 0) {
            const int index = fieldIndex(result->fields, name);
            if (index >= 0) {
                out += displayText(result->rows.at(row).at(index));
                continue;
            }
        }
        const QString canonical = canonicalVariableName(name);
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
            QTextCharFormat f = band.kind == Band::Title ? bold : plain;
            if (band.kind == Band::Title)
                f.setFontPointSize(font.pointSizeF() * 1.5);
            cursor.insertText(substitute(band.text, nullptr, -1, 0), f);
            continue;
        }
        const Result result = m_results.value(band.dataset.toLower());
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
        const int groupIndex = band.groupField.isEmpty() ? -1 : fieldIndex(result.fields, band.groupField);
        if (!band.groupField.isEmpty() && groupIndex < 0)
            return fail(QStringLiteral("Dataset \"%1\" has no field \"%2\".").arg(band.dataset, band.groupField),
                        band.line, band.col);
        newBlock();
        const int columns = int(band.columns.size());
        QTextTableFormat tf;
        tf.setHeaderRowCount(1);
        tf.setBorder(1);
        tf.setBorderBrush(QColor(0x90, 0x90, 0x90));
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(true);
        tf.setCellPadding(3);
        tf.setCellSpacing(0);
        tf.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        double fixed = 0;
        int free = 0;
        for (const Column &c : band.columns) {
            fixed += c.width;
            free += c.width <= 0 ? 1 : 0;
        }
        QList<QTextLength> widths;
        for (const Column &c : band.columns) {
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
                if (band.columns.first().total != Total::None) {
                    table->mergeCells(row, 0, 1, columns);
                    setCell(row, 0, text, true, Align::Left);
                    if (!any)
                        return;
                    row = appendRow();
                } else {
                    while (from + 1 < columns && band.columns.at(from + 1).total == Total::None)
                        ++from;
                    table->mergeCells(row, 0, 1, from + 1);
                    setCell(row, 0, text, true, Align::Left);
                    ++from;
                }
            }
            for (int c = from; c < columns; ++c) {
                if (band.columns.at(c).total != Total::None)
                    setCell(row, c, totals.text(band.columns.at(c), c), true, band.columns.at(c).align);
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
            if (groupIndex >= 0 && (r == 0 || rows.at(r).at(groupIndex) != rows.at(r - 1).at(groupIndex))) {
                if (r > 0)
                    totalsRow(band.groupFooter, group, groupStart);
                group = Totals(columns);
                groupStart = r;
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
                all.add(c, v);
                group.add(c, v);
            }
            all.rows += 1;
            group.rows += 1;
        }
        if (groupIndex >= 0 && !rows.isEmpty())
            totalsRow(band.groupFooter, group, groupStart);
        totalsRow(band.summary, all, -1);
        cursor.movePosition(QTextCursor::End);
    }
    return true;
}

bool Report::print(QPagedPaintDevice *device, bool keepLayout)
{
    if (!ensureRun())
        return false;
    if (!keepLayout)
        device->setPageLayout(pageLayout(m_template));
    QTextDocument doc;
    doc.documentLayout()->setPaintDevice(device);
    if (!build(&doc))
        return false;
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
        painter.translate(0, -page * body.height());
        const QRectF clip(0, page * body.height(), body.width(), body.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        painter.setClipRect(clip);
        doc.documentLayout()->draw(&painter, context);
        painter.restore();
        if (!m_template.footer.isEmpty()) {
            QString text = m_template.footer;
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
    const qsizetype index = filters.indexOf(filter);
    const QString suffix = index >= 3 ? QStringLiteral("csv") : QStringList{QStringLiteral("pdf"), QStringLiteral("odt"),
                                                                            QStringLiteral("html")}.value(index, QStringLiteral("pdf"));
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
    QFile probe(path);
    if (!probe.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, probe.errorString()));
    probe.close();
    QPdfWriter writer(path);
    writer.setResolution(300);
    writer.setCreator(QStringLiteral("Velmora"));
    return print(&writer);
}

bool Report::exportOdt(const QString &path)
{
    if (!ensureRun())
        return false;
    QTextDocument doc;
    if (!build(&doc))
        return false;
    QTextDocumentWriter writer(path, "odf");
    if (!writer.write(&doc))
        return fail(QStringLiteral("Cannot write \"%1\".").arg(path));
    return true;
}

bool Report::exportHtml(const QString &path)
{
    if (!ensureRun())
        return false;
    QTextDocument doc;
    if (!build(&doc))
        return false;
    return writeFile(path, doc.toHtml().toUtf8());
}

bool Report::writeFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0 || !file.commit())
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(path, file.errorString()));
    return true;
}

bool Report::exportCsv(const QString &dataset, const QString &path)
{
    if (!m_template.dataset(dataset))
        return fail(QStringLiteral("Unknown dataset \"%1\".").arg(dataset));
    if (!ensureRun())
        return false;
    const Result result = m_results.value(dataset.toLower());
    QString text;
    QStringList cells;
    for (const QString &f : result.fields)
        cells << csvText(f);
    text += cells.join(u',') + QStringLiteral("\r\n");
    for (const QVariantList &row : result.rows) {
        cells.clear();
        for (const QVariant &v : row)
            cells << csvText(v);
        text += cells.join(u',') + QStringLiteral("\r\n");
    }
    return writeFile(path, text.toUtf8());
}

}  // namespace vlm::report
