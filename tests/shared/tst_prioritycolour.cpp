/*
 * Checks priorityColour row by row: the four named priorities give black, blue, red and purple,
 * and any other number gives an invalid QColor.
 */
#include <QColor>
#include <QTest>

#include "prioritycolour.h"

using namespace vlm;

// The request list's colour of a priority name, without a window.
class TstPriorityColour : public QObject
{
    Q_OBJECT
private slots:
    void colour_data();
    void colour();
};

void TstPriorityColour::colour_data()
{
    QTest::addColumn<int>("priority");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("normal") << PriorityNormal << QColor(Qt::black);
    QTest::newRow("low") << PriorityLow << QColor(Qt::blue);
    QTest::newRow("high") << PriorityHigh << QColor(Qt::red);
    QTest::newRow("critical") << PriorityCritical << QColor(0x80, 0x00, 0x80);
    // Priority 5, zero and a negative value all lie outside the named priorities, and each must
    // get no colour.
    QTest::newRow("one an administrator added") << 5 << QColor();
    QTest::newRow("no priority row") << 0 << QColor();
    QTest::newRow("negative") << -1 << QColor();
}

void TstPriorityColour::colour()
{
    QFETCH(int, priority);
    QFETCH(QColor, expected);
    QCOMPARE(priorityColour(priority), expected);
}

QTEST_GUILESS_MAIN(TstPriorityColour)
#include "tst_prioritycolour.moc"
