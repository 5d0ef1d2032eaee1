/*
 * Tests a line's shape against one pattern built on first use; the last four numbers may each have
 * up to nine spaces of padding.
 */
#include "SampleLineCheck.h"

#include <QRegularExpression>
#include <QString>

bool SampleLineCheck::wellFormed(const QByteArray& line) {
    static const QRegularExpression re(
        QStringLiteral(R"(^\d{5}\.\d{8},   Key[12],( {0,9}-?\d+\.\d\d,){3} {0,9}-?\d+\.\d\d$)"));
    return re.match(QString::fromLatin1(line)).hasMatch();
}
