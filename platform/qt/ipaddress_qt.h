// An IPv4 address field that behaves like the Windows IP address control:
// four fields of 0-255 with dots between them, one tab stop, typing a dot or
// a third digit moves on to the next field, and the text reads back in
// dotted form with empty fields as 0.
#pragma once

#include <QFrame>
#include <QString>

class QLineEdit;

namespace qtk {

class IpAddressEdit : public QFrame {
 public:
  explicit IpAddressEdit(QWidget* pParent = nullptr);

  // "a.b.c.d"; an empty field reads as 0, so an empty control gives
  // "0.0.0.0".
  QString text() const;
  // Fills the fields from a dotted text; an empty text clears them all.
  void setText(const QString& text);
  bool isBlank() const;
  QLineEdit* field(int i) const { return m_fields[i]; }

 protected:
  bool eventFilter(QObject* pObj, QEvent* e) override;

 private:
  void FieldEdited(int i);
  void MoveTo(int i, bool bAtEnd);

  QLineEdit* m_fields[4];
};

}  // namespace qtk
