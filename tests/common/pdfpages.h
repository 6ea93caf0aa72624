#pragma once

// Printouts as PDF files, read back through pdftotext: the pages with the
// words on them and where they stand.
#include <QList>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <utility>

#include "widgets/datagrid.h"

// A page of a PDF file as pdftotext's bounding boxes show it, in points.
struct PdfPage {
    QSizeF size;
    QList<std::pair<QString, QRectF>> words;
    bool has(const QString &word) const
    {
        return std::any_of(words.begin(), words.end(), [&word](const auto &w) { return w.first == word; });
    }
};

inline QList<PdfPage> pdfPages(const QString &pdftotext, const QString &pdf)
{
    QProcess p;
    p.start(pdftotext, {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(20000))
        return {};
    static const QRegularExpression tag(
        QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">|"
                       "<word xMin=\"([\\d.-]+)\" yMin=\"([\\d.-]+)\" xMax=\"([\\d.-]+)\" yMax=\"([\\d.-]+)\">"
                       "([^<]*)</word>"));
    QList<PdfPage> pages;
    for (const QRegularExpressionMatch &m : tag.globalMatch(QString::fromUtf8(p.readAllStandardOutput()))) {
        if (m.capturedLength(1) > 0) {
            pages.append(PdfPage{QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()), {}});
        } else if (!pages.isEmpty()) {
            const QPointF topLeft(m.captured(3).toDouble(), m.captured(4).toDouble());
            const QPointF bottomRight(m.captured(5).toDouble(), m.captured(6).toDouble());
            pages.last().words.append({m.captured(7), QRectF(topLeft, bottomRight)});
        }
    }
    return pages;
}

// The titles of the grid's visible columns.
inline QStringList visibleTitles(const vlm::widgets::DataGrid *grid)
{
    QStringList titles;
    for (int pos = 0; pos < grid->columnCount(); ++pos)
        if (grid->isColumnVisible(pos))
            titles << grid->columnTitle(pos);
    return titles;
}

// A4 in points, portrait.
inline const QSizeF A4(595.28, 841.89);

inline bool sameSize(QSizeF a, QSizeF b)
{
    return std::abs(a.width() - b.width()) < 1 && std::abs(a.height() - b.height()) < 1;
}

