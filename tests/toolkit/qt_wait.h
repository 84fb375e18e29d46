// Waiting on conditions while Qt's events go on, with generous deadlines.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/qt/qt_testing.h"

inline bool WaitFor(const std::function<bool()>& cond, int nMs = 20000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > nMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Runs fn once, from inside the event loop, as soon as cond holds; gives up
// after the deadline.
inline void WhenTrue(std::function<bool()> cond, std::function<void()> fn,
                     int nMs = 20000) {
  auto* poll = new QTimer;
  auto elapsed = std::make_shared<QElapsedTimer>();
  elapsed->start();
  QObject::connect(poll, &QTimer::timeout, [poll, cond, fn, elapsed, nMs] {
    if (cond()) {
      poll->stop();
      poll->deleteLater();
      fn();
    } else if (elapsed->elapsed() > nMs) {
      poll->stop();
      poll->deleteLater();
    }
  });
  poll->start(10);
}

// Runs fn with the innermost running modal dialog once it is on screen.
inline void WhenModal(std::function<void(CDialog*)> fn) {
  WhenTrue(
      [] {
        CDialog* p = qtk_testing::ActiveModalDialog();
        return p != nullptr && qtk_testing::WidgetOf(p) != nullptr &&
               qtk_testing::WidgetOf(p)->isVisible();
      },
      [fn] { fn(qtk_testing::ActiveModalDialog()); });
}
