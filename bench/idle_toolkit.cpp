// The window toolkit's own share of the guarding program's idle cost: a bare
// Qt Widgets program with a hidden window and a one-second timer that does
// nothing, as the program's guard timer runs on the same event loop.
// scripts/bench.sh runs it beside the program and idle_reference over the
// same quiet period, so that the program's CPU per wake can be split into
// what the event loop costs to wake at all, what the table reads cost, and
// the rest.
//
// Usage: idle_toolkit (needs DISPLAY); runs until it is ended by a signal.
#include <QApplication>
#include <QObject>
#include <QTimerEvent>
#include <QWidget>

namespace {

class Ticker : public QObject {
 protected:
  void timerEvent(QTimerEvent*) override {}
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;  // created, never shown: the guard's window while hidden
  window.winId();
  Ticker ticker;
  ticker.startTimer(1000);
  return QApplication::exec();
}
