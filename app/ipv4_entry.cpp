/*
 * Judges a dotted address while it is typed and finds the first number over 255, which the
 * validator tolerates so that the caller can explain it.
 */
#include "app/ipv4_entry.h"

#include <QStringList>

QValidator::State Ipv4EntryValidator::validate(QString& input, int& /*pos*/) const {
    const QStringList fields = input.split('.');
    if (fields.size() > 4) {
        return Invalid;
    }
    bool whole = fields.size() == 4;
    for (const QString& field : fields) {
        if (field.size() > 3) {
            return Invalid;
        }
        for (const QChar c : field) {
            // isDigit also accepts digits of other scripts; the second test leaves 0 to 9.
            if (!c.isDigit() || c.unicode() > '9') {
                return Invalid;
            }
        }
        whole = whole && !field.isEmpty();
    }
    // Invalid would make the line edit refuse the keystroke; Intermediate lets 300 stand.
    if (FieldOverRange(input)) {
        return Intermediate;
    }
    return whole ? Acceptable : Intermediate;
}

std::optional<int> FieldOverRange(const QString& text) {
    for (const QString& field : text.split('.')) {
        bool ok = false;
        const int value = field.toInt(&ok);
        // An empty field fails toInt and is passed over.
        if (ok && value > 255) {
            return value;
        }
    }
    return std::nullopt;
}

QString OverRangeMessage(int field) {
    return QString("%1 is not a valid entry. Please specify a value between 0 and 255.").arg(field);
}
