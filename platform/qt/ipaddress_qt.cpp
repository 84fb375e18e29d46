/*
 * Splits a dotted address over four line edits and joins it again; the edits themselves hold the
 * only copy of the value. A key press reaches eventFilter before the field sees it, and there
 * separators and keys at a field's edge become focus moves. Digits pass on to the line edit, whose
 * textEdited signal then runs FieldEdited to limit the value and advance. MoveTo serves both
 * routes.
 */
#include "platform/qt/ipaddress_qt.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStringList>

namespace qtk {

IpAddressEdit::IpAddressEdit(QWidget* pParent) : QFrame(pParent) {
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(0);
  // Limits the characters only; the upper bound of 255 is applied in FieldEdited.
  auto* validator = new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setAlignment(Qt::AlignCenter);
      layout->addWidget(dot);
    }
    auto* f = new QLineEdit(this);
    f->setFrame(false);
    f->setAlignment(Qt::AlignCenter);
    f->setMaxLength(3);
    f->setValidator(validator);
    f->setMinimumWidth(1);
    // The control is one tab stop: only the first field takes the focus
    // from the keyboard; the others are reached by typing or clicking.
    f->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    f->installEventFilter(this);
    // textEdited fires for user edits but not for setText(), so filling the fields from code never
    // moves the focus.
    connect(f, &QLineEdit::textEdited, this, [this, i] { FieldEdited(i); });
    layout->addWidget(f, 1);
    m_fields[i] = f;
  }
  setFocusPolicy(Qt::NoFocus);
  setFocusProxy(m_fields[0]);
}

QString IpAddressEdit::text() const {
  QStringList parts;
  for (QLineEdit* f : m_fields) {
    // Going through a number drops leading zeros: "007" reads back as "7".
    parts << QString::number(f->text().isEmpty() ? 0 : f->text().toInt());
  }
  return parts.join(QLatin1Char('.'));
}

void IpAddressEdit::setText(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('.'));
  for (int i = 0; i < 4; ++i) {
    QString value;
    if (!text.isEmpty() && i < parts.size()) {
      bool ok = false;
      const int n = parts[i].trimmed().toInt(&ok);
      // Anything that is not a non-negative number leaves its field blank: "300.7.x" gives 255, 7,
      // blank, blank.
      if (ok && n >= 0) value = QString::number(qMin(n, 255));
    }
    m_fields[i]->setText(value);
  }
}

bool IpAddressEdit::isBlank() const {
  for (QLineEdit* f : m_fields) {
    if (!f->text().isEmpty()) return false;
  }
  return true;
}

void IpAddressEdit::MoveTo(int i, bool bAtEnd) {
  QLineEdit* f = m_fields[i];
  f->setFocus(Qt::OtherFocusReason);
  if (bAtEnd) {
    f->deselect();
    f->setCursorPosition(f->text().size());
  } else {
    // With the old number selected, the next digit typed replaces it.
    f->selectAll();
  }
}

void IpAddressEdit::FieldEdited(int i) {
  QLineEdit* f = m_fields[i];
  // A value above 255 becomes 255, as the Windows control corrects it.
  if (f->text().toInt() > 255) f->setText(QStringLiteral("255"));
  // The cursor test keeps a digit inserted mid-field from jumping ahead. A corrected value passes
  // it, since setText() puts the cursor at the end.
  if (f->text().size() == 3 && f->cursorPosition() == 3 && i < 3) {
    MoveTo(i + 1, false);
  }
}

bool IpAddressEdit::eventFilter(QObject* pObj, QEvent* e) {
  if (e->type() != QEvent::KeyPress) return QFrame::eventFilter(pObj, e);
  int i = 0;
  while (i < 4 && m_fields[i] != pObj) ++i;
  if (i == 4) return QFrame::eventFilter(pObj, e);
  QLineEdit* f = m_fields[i];
  auto* ke = static_cast<QKeyEvent*>(e);
  const int pos = f->cursorPosition();
  switch (ke->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
      // After a third digit has already advanced, the next field is empty or fully selected, so a
      // dot typed out of habit is swallowed instead of skipping a field.
      if (i < 3 && !f->text().isEmpty() && !f->hasSelectedText()) {
        MoveTo(i + 1, false);
      }
      return true;
    case Qt::Key_Backspace:
      if (i > 0 && pos == 0 && !f->hasSelectedText()) {
        MoveTo(i - 1, true);
        return true;
      }
      break;
    case Qt::Key_Left:
      if (i > 0 && pos == 0 && ke->modifiers() == Qt::NoModifier) {
        MoveTo(i - 1, true);
        return true;
      }
      break;
    case Qt::Key_Right:
      if (i < 3 && pos == f->text().size() &&
          ke->modifiers() == Qt::NoModifier) {
        // MoveTo would select the text or go to its end; here the cursor must land before the
        // first digit.
        m_fields[i + 1]->setFocus(Qt::OtherFocusReason);
        m_fields[i + 1]->setCursorPosition(0);
        return true;
      }
      break;
    case Qt::Key_Backtab:
      // Leaving backwards goes to the control before this one, not to the
      // first field: continue the move from there.
      if (i > 0) {
        m_fields[0]->setFocus(Qt::BacktabFocusReason);
        QKeyEvent again(ke->type(), ke->key(), ke->modifiers());
        // The resent key comes back through this filter with i at 0, so it falls through to Qt's
        // own handling and cannot loop.
        QApplication::sendEvent(m_fields[0], &again);
        return true;
      }
      break;
    default:
      break;
  }
  return QFrame::eventFilter(pObj, e);
}

}  // namespace qtk
