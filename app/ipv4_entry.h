#pragma once

#include <QString>
#include <QValidator>
#include <optional>

// What the address box takes while typing: up to four dot-separated numbers of up to three
// digits. A number over 255 stays in the box as typed (never a different address in its place),
// and the box says why it cannot be sent.
class Ipv4EntryValidator final : public QValidator {
    Q_OBJECT
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

// The first number over 255 in an address being typed, if any.
std::optional<int> FieldOverRange(const QString& text);
// What the platform's address control says of such a number.
QString OverRangeMessage(int field);
