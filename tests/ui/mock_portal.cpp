// A stand-in for the XDG desktop portal's global shortcuts on a private
// session bus: owns org.freedesktop.portal.Desktop, answers CreateSession
// and BindShortcuts with their Request/Response pairs as the real portal
// does (Request path from the caller's unique name and handle_token), and
// emits Activated when the test asks it to.
//
//   mock_portal [--refuse-bind | --withdraw]
//
// Each event is one line on standard output ("ready", "session PATH",
// "bound ID TRIGGER", "closed PATH", "activated ID N").  The test drives it
// through the method org.movelinth.test.MockPortal.Activate(s id) on
// /org/freedesktop/portal/desktop, which gives the number of sessions it
// reached.  --refuse-bind answers BindShortcuts with response 1, as when the
// user declines; --withdraw binds and then closes the session at once, as
// when the user withdraws the shortcut in the desktop's settings.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDateTime>
#include <cstdio>
#include <map>

namespace {

// Serves a small D-Bus object tree from one process, with the call's path, interface, member and
// signature deciding the answer. A client first creates a session, then binds shortcut ids to it,
// and an Activate call then signals each session holding the id. Both client calls get their
// request path as the direct reply and the outcome in a later Response signal. The session map
// links the steps: CreateSession fills it, BindShortcuts adds ids, and Close or the withdraw mode
// removes entries. Everything runs from the event loop that main starts, after the objects and the
// bus name are registered.
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
const char kControl[] = "org.movelinth.test.MockPortal";

void Log(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  // Standard output is buffered in blocks when it is a pipe, so without the flush a reader waiting
  // for a line such as "ready" could wait until exit.
  std::fflush(stdout);
}

// Turns a unique bus name into one legal object path element, which may hold neither a colon nor a
// dot: ":1.42" becomes "1_42".
QString SenderElement(const QString& unique) {
  QString s = unique;
  if (s.startsWith(QLatin1Char(':'))) s.remove(0, 1);
  return s.replace(QLatin1Char('.'), QLatin1Char('_'));
}

// A virtual object gets raw messages for its whole subtree, so session paths need no registered
// objects of their own. The mode is fixed for the life of the process.
class Portal : public QDBusVirtualObject {
 public:
  enum class Mode { kBind, kRefuse, kWithdraw };
  explicit Portal(Mode mode) : m_mode(mode) {}

  QString introspect(const QString&) const override { return QString(); }

  // Returning true means that a reply has been sent here, errors included; false leaves it to
  // QtDBus to send the error.
  bool handleMessage(const QDBusMessage& msg,
                     const QDBusConnection& conn) override {
    const QString iface = msg.interface();
    const QString member = msg.member();
    // Below the portal's own path only a session's Close is served. A path not in the map still
    // gets an empty reply, but no "closed" line.
    if (msg.path() != QLatin1String(kPortalPath)) {
      if (iface == QLatin1String("org.freedesktop.portal.Session") &&
          member == QLatin1String("Close")) {
        if (m_sessions.erase(msg.path()) != 0) Log("closed " + msg.path());
        conn.send(msg.createReply());
        return true;
      }
      return false;
    }
    if (iface == QLatin1String("org.freedesktop.DBus.Properties") &&
        member == QLatin1String("Get") && msg.signature() == "ss" &&
        msg.arguments().at(0).toString() == QLatin1String(kShortcuts) &&
        msg.arguments().at(1).toString() == QLatin1String("version")) {
      // The inner QDBusVariant makes the reply a D-Bus variant, as Properties.Get must return; a
      // bare 1u would go out as a plain unsigned integer.
      conn.send(msg.createReply(
          QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))));
      return true;
    }
    if (iface == QLatin1String(kShortcuts)) {
      if (member == QLatin1String("CreateSession")) {
        return CreateSession(msg, conn);
      }
      if (member == QLatin1String("BindShortcuts")) {
        return BindShortcuts(msg, conn);
      }
    }
    if (iface == QLatin1String(kControl) &&
        member == QLatin1String("Activate") && msg.signature() == "s") {
      const QString id = msg.arguments().at(0).toString();
      // Counts sessions, not bindings: an id bound twice in one session gives one signal and adds
      // 1. With no match the reply is 0 and no signal goes out.
      uint n = 0;
      for (const auto& s : m_sessions) {
        if (!s.second.bound.contains(id)) continue;
        QDBusMessage sig = QDBusMessage::createSignal(
            kPortalPath, kShortcuts, QStringLiteral("Activated"));
        sig << QVariant::fromValue(QDBusObjectPath(s.first)) << id
            << static_cast<qulonglong>(QDateTime::currentMSecsSinceEpoch())
            << QVariantMap();
        conn.send(sig);
        ++n;
      }
      Log(QStringLiteral("activated %1 %2").arg(id).arg(n));
      // Sent after the signals on the same connection, so they are already on their way when the
      // caller gets the count.
      conn.send(msg.createReply(QVariant::fromValue(n)));
      return true;
    }
    conn.send(msg.createErrorReply(QDBusError::UnknownMethod,
                                   QStringLiteral("not offered")));
    return true;
  }

 private:
  struct Session {
    // Unique bus name of the creator; BindShortcuts accepts the session from this name only.
    QString owner;
    QStringList bound;
  };

  // The caller can work out this path before it calls, and so subscribe to Response in time:
  // sender ":1.42" with token "t1" gives a path ending in "request/1_42/t1".
  static QString RequestPath(const QDBusMessage& msg, const QString& token) {
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
        .arg(SenderElement(msg.service()), token);
  }

  static void Respond(const QDBusConnection& conn, const QString& request,
                      uint response, const QVariantMap& results) {
    QDBusMessage sig = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"),
        QStringLiteral("Response"));
    sig << response << results;
    conn.send(sig);
  }

  bool CreateSession(const QDBusMessage& msg, const QDBusConnection& conn) {
    if (msg.signature() != "a{sv}") return Refuse(msg, conn);
    const QVariantMap options = qdbus_cast<QVariantMap>(msg.arguments().at(0));
    const QString token = options.value("handle_token").toString();
    const QString sessionToken =
        options.value("session_handle_token").toString();
    // Both tokens become path elements, so an empty one would give an invalid object path.
    if (token.isEmpty() || sessionToken.isEmpty()) return Refuse(msg, conn);
    const QString request = RequestPath(msg, token);
    const QString session =
        QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
            .arg(SenderElement(msg.service()), sessionToken);
    // A repeated token from the same sender gives the same path, and this assignment then starts
    // the session afresh with no bound ids.
    m_sessions[session] = Session{msg.service(), {}};
    // The reply with the request path goes out before the Response signal, so the caller knows the
    // request by the time its result arrives.
    conn.send(msg.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    Log("session " + session);
    QVariantMap results;
    results.insert(QStringLiteral("session_handle"), session);
    Respond(conn, request, 0, results);
    return true;
  }

  bool BindShortcuts(const QDBusMessage& msg, const QDBusConnection& conn) {
    if (msg.signature() != "oa(sa{sv})sa{sv}") return Refuse(msg, conn);
    const QString session =
        msg.arguments().at(0).value<QDBusObjectPath>().path();
    auto it = m_sessions.find(session);
    if (it == m_sessions.end() || it->second.owner != msg.service()) {
      return Refuse(msg, conn);
    }
    const QVariantMap options = qdbus_cast<QVariantMap>(msg.arguments().at(3));
    const QString token = options.value("handle_token").toString();
    if (token.isEmpty()) return Refuse(msg, conn);
    const QString request = RequestPath(msg, token);
    conn.send(msg.createReply(QVariant::fromValue(QDBusObjectPath(request))));

    // The array of structures arrives still marshalled, so it is read by hand, each element as an
    // id followed by its property map.
    const QDBusArgument list = msg.arguments().at(1).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString id;
      QVariantMap props;
      list.beginStructure();
      list >> id >> props;
      list.endStructure();
      // A refusal still reads each element, since the loop ends only when the list is used up; it
      // just stores and logs no ids.
      if (m_mode != Mode::kRefuse) {
        it->second.bound << id;
        Log(QStringLiteral("bound %1 %2 %3")
                .arg(id, props.value("preferred_trigger").toString(),
                     props.value("description").toString()));
      }
    }
    list.endArray();
    if (m_mode == Mode::kRefuse) Log(QStringLiteral("refused"));
    Respond(conn, request, m_mode == Mode::kRefuse ? 1 : 0, QVariantMap());
    // Closed follows the successful Response, so the client sees the binding succeed before it is
    // lost. Once the entry is erased, Activate no longer reaches this session.
    if (m_mode == Mode::kWithdraw) {
      QDBusMessage sig = QDBusMessage::createSignal(
          session, QStringLiteral("org.freedesktop.portal.Session"),
          QStringLiteral("Closed"));
      sig << QVariantMap();
      conn.send(sig);
      m_sessions.erase(it);
      Log(QStringLiteral("withdrawn"));
    }
    return true;
  }

  // Answers with an error and returns true, so handlers can return its result directly. The logged
  // member and signature show which call did not fit.
  static bool Refuse(const QDBusMessage& msg, const QDBusConnection& conn) {
    Log("bad call " + msg.member() + " " + msg.signature());
    conn.send(msg.createErrorReply(QDBusError::InvalidArgs,
                                   QStringLiteral("bad arguments")));
    return true;
  }

  Mode m_mode;
  // Keyed by session object path, the same string that clients get as session_handle and that
  // Activated carries.
  std::map<QString, Session> m_sessions;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString arg = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
  Portal::Mode mode = Portal::Mode::kBind;
  if (arg == QLatin1String("--refuse-bind")) mode = Portal::Mode::kRefuse;
  if (arg == QLatin1String("--withdraw")) mode = Portal::Mode::kWithdraw;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "mock_portal: no session bus\n");
    return 1;
  }
  // The object is registered before the name is claimed, so a client that sees the name appear
  // finds the portal already there.
  Portal portal(mode);
  // The portal object and, below it, the sessions and requests.
  if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal"),
                                 &portal, QDBusConnection::SubPath) ||
      !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    std::fprintf(stderr, "mock_portal: cannot own the portal's name\n");
    return 1;
  }
  Log(QStringLiteral("ready"));
  return app.exec();
}
