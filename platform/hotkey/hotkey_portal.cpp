// Global shortcuts through the XDG desktop portal.
//
// The portal's conversation: CreateSession and BindShortcuts each return at
// once with the path of a Request object, and their outcome arrives later as
// that object's Response signal (0 = success).  The Request path is known in
// advance from the handle_token we pass, so the Response is subscribed to
// before the call is made and cannot be missed.  Activated then arrives on
// the portal object for every press, naming the session and the shortcut.
// The session, and with it the shortcut, lasts as long as this program's
// connection to the session bus, or until it is closed.

#include "platform/hotkey/hotkey_portal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>
#include <cstdlib>
#include <map>

#include "platform/qt/qt_private.h"

namespace {

const char kService[] = "org.freedesktop.portal.Desktop";
const char kPath[] = "/org/freedesktop/portal/desktop";
const char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
const char kRequest[] = "org.freedesktop.portal.Request";
const char kSession[] = "org.freedesktop.portal.Session";
// A local bus answers at once; this bounds start-up when it is wedged, or
// while it starts the portal on demand.
const int kCallTimeoutMs = 5000;
const UINT kModLogo = 0x0008;  // MOD_WIN

}  // namespace

// One entry of BindShortcuts' list, a(sa{sv}).
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalShortcut)

QDBusArgument& operator<<(QDBusArgument& arg, const PortalShortcut& s) {
  arg.beginStructure();
  arg << s.id << s.properties;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, PortalShortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.properties;
  arg.endStructure();
  return arg;
}

namespace qtk {
namespace {

// One shortcut in a session of its own.
class PortalBinding : public QObject {
  Q_OBJECT

 public:
  PortalBinding(int nCookie, QString trigger, QString parentWindow,
                std::function<void()> fnActivated,
                std::function<void()> fnFailed)
      : m_nCookie(nCookie),
        m_trigger(std::move(trigger)),
        m_parentWindow(std::move(parentWindow)),
        m_fnActivated(std::move(fnActivated)),
        m_fnFailed(std::move(fnFailed)),
        m_bus(QDBusConnection::sessionBus()) {}

  ~PortalBinding() override { Close(); }

  // Up to the portal's answer to CreateSession: false when there is no
  // portal to ask or it refused.
  bool Start() {
    if (!m_bus.isConnected() || !PortalVersionAtLeast1()) return false;
    // A shortcut whose presses could not be heard would be worse than none.
    if (!m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"),
                       this,
                       SLOT(OnActivated(QDBusObjectPath, QString, qulonglong,
                                        QVariantMap)))) {
      return false;
    }
    const QString token = Token("session");
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), Token("shortcuts"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("CreateSession"));
    call << options;
    m_state = State::kCreating;
    return Ask(call, token);
  }

  // Ends the session, once; the portal then drops the shortcut.
  void Close() {
    if (m_state == State::kClosed) return;
    m_state = State::kClosed;
    m_bus.disconnect(
        kService, kPath, kInterface, QStringLiteral("Activated"), this,
        SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    UnsubscribeResponse();
    if (!m_session.isEmpty()) {
      m_bus.disconnect(kService, m_session, kSession, QStringLiteral("Closed"),
                       this, SLOT(OnSessionClosed()));
      m_bus.call(QDBusMessage::createMethodCall(kService, m_session, kSession,
                                                QStringLiteral("Close")),
                 QDBus::NoBlock);
    }
  }

 private slots:
  void OnResponse(uint nResponse, const QVariantMap& results,
                  const QDBusMessage& msg) {
    if (msg.path() != m_request) return;
    UnsubscribeResponse();
    if (m_state == State::kCreating && nResponse == 0) {
      m_session =
          SessionHandleOf(results.value(QStringLiteral("session_handle")));
      // The desktop may end the session later (the user withdrew the
      // shortcut): that ends the binding as a refusal does.
      if (!m_session.isEmpty() &&
          m_bus.connect(kService, m_session, kSession, QStringLiteral("Closed"),
                        this, SLOT(OnSessionClosed())) &&
          Bind()) {
        return;
      }
    } else if (m_state == State::kBinding && nResponse == 0) {
      m_state = State::kBound;
      return;
    }
    Fail();
  }

  void OnActivated(const QDBusObjectPath& session, const QString& id,
                   qulonglong, const QVariantMap&) {
    if (m_state != State::kBound && m_state != State::kBinding) return;
    if (session.path() != m_session || id != ShortcutId()) return;
    m_fnActivated();
  }

  void OnCallError(const QDBusError&) { Fail(); }
  void OnSessionClosed() { Fail(); }
  void OnCallReply(const QDBusMessage& reply) {
    // Portals older than the handle_token convention answer on a path of
    // their own choosing.
    const QList<QVariant> args = reply.arguments();
    if (args.isEmpty()) return;
    const QString path = args.first().value<QDBusObjectPath>().path();
    if (!path.isEmpty() && path != m_request) {
      UnsubscribeResponse();
      if (!SubscribeResponse(path)) Fail();
    }
  }

 private:
  enum class State { kIdle, kCreating, kBinding, kBound, kClosed };

  QString ShortcutId() const { return QStringLiteral("show-hide"); }

  QString Token(const char* pszWhat) const {
    return QStringLiteral("movelinth_%1_%2")
        .arg(QString::fromLatin1(pszWhat))
        .arg(m_nCookie);
  }

  // The Request path a call with this handle_token will get.
  QString RequestPath(const QString& token) const {
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
        .arg(sender, token);
  }

  bool PortalVersionAtLeast1() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QString::fromLatin1(kInterface) << QStringLiteral("version");
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage ||
        reply.arguments().isEmpty()) {
      return false;
    }
    const QVariant v =
        reply.arguments().first().value<QDBusVariant>().variant();
    bool bOk = false;
    const uint version = v.toUInt(&bOk);
    return bOk && version >= 1;
  }

  bool SubscribeResponse(const QString& path) {
    m_request = path;
    return m_bus.connect(kService, m_request, kRequest,
                         QStringLiteral("Response"), this,
                         SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
  }

  void UnsubscribeResponse() {
    if (m_request.isEmpty()) return;
    m_bus.disconnect(kService, m_request, kRequest, QStringLiteral("Response"),
                     this, SLOT(OnResponse(uint, QVariantMap, QDBusMessage)));
    m_request.clear();
  }

  // Makes a call whose outcome comes as a Response.  CreateSession waits for
  // the call's own answer, so that registration can say whether a portal
  // took it; BindShortcuts, whose answer may wait for the user, does not.
  bool Ask(QDBusMessage& call, const QString& token) {
    if (!SubscribeResponse(RequestPath(token))) return false;
    if (m_state == State::kCreating) {
      const QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
      if (reply.type() != QDBusMessage::ReplyMessage) {
        UnsubscribeResponse();
        return false;
      }
      OnCallReply(reply);
      return true;
    }
    return m_bus.callWithCallback(call, this, SLOT(OnCallReply(QDBusMessage)),
                                  SLOT(OnCallError(QDBusError)),
                                  kCallTimeoutMs);
  }

  bool Bind() {
    PortalShortcut shortcut;
    shortcut.id = ShortcutId();
    // The program's one hotkey shows and hides its window.
    shortcut.properties.insert(
        QStringLiteral("description"),
        QStringLiteral("%1: Show/Hide").arg(QString::fromStdString(AppName())));
    shortcut.properties.insert(QStringLiteral("preferred_trigger"), m_trigger);
    const QList<PortalShortcut> shortcuts{shortcut};
    const QString token = Token("bind");
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
    call << QVariant::fromValue(QDBusObjectPath(m_session))
         << QVariant::fromValue(shortcuts) << m_parentWindow << options;
    m_state = State::kBinding;
    return Ask(call, token);
  }

  static QString SessionHandleOf(const QVariant& v) {
    // A string in the portal's documentation, an object path in some
    // implementations.
    if (v.canConvert<QDBusObjectPath>()) {
      const QString p = v.value<QDBusObjectPath>().path();
      if (!p.isEmpty()) return p;
    }
    return v.toString();
  }

  void Fail() {
    const bool bWasOpen = m_state != State::kClosed;
    Close();
    if (bWasOpen && m_fnFailed) m_fnFailed();
  }

  int m_nCookie;
  QString m_trigger;
  QString m_parentWindow;
  std::function<void()> m_fnActivated;
  std::function<void()> m_fnFailed;
  QDBusConnection m_bus;
  State m_state = State::kIdle;
  QString m_request;  // the Request whose Response is awaited
  QString m_session;
};

std::map<int, PortalBinding*> g_bindings;
int g_nLastCookie = 0;

void RegisterTypes() {
  static bool bDone = false;
  if (bDone) return;
  bDone = true;
  // The slots' argument types must be known before connecting to signals
  // that carry them; nothing else registers the object path type in time.
  qRegisterMetaType<QDBusObjectPath>();
  qDBusRegisterMetaType<PortalShortcut>();
  qDBusRegisterMetaType<QList<PortalShortcut>>();
}

QString KeyName(UINT vk) {
  if (vk >= 0x70 && vk <= 0x87) return QStringLiteral("F%1").arg(vk - 0x70 + 1);
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
    return QString(QChar(static_cast<char16_t>(vk)));
  }
  return QString();
}

}  // namespace

bool IsWaylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type != nullptr && QString::fromLatin1(type) == QLatin1String("wayland"))
    return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0') return true;
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

QString PortalTrigger(UINT fsModifiers, UINT vk) {
  const QString key = KeyName(vk);
  if (key.isEmpty()) return key;
  QString trigger;
  if (fsModifiers & MOD_CONTROL) trigger += QStringLiteral("CTRL+");
  if (fsModifiers & MOD_ALT) trigger += QStringLiteral("ALT+");
  if (fsModifiers & MOD_SHIFT) trigger += QStringLiteral("SHIFT+");
  if (fsModifiers & kModLogo) trigger += QStringLiteral("LOGO+");
  return trigger + key;
}

int BindPortalShortcut(QWidget* pWindow, UINT fsModifiers, UINT vk,
                       std::function<void()> fnActivated,
                       std::function<void()> fnFailed) {
  if (QCoreApplication::instance() == nullptr) return 0;
  const QString trigger = PortalTrigger(fsModifiers, vk);
  if (trigger.isEmpty()) return 0;
  RegisterTypes();
  // An X11 window (directly or through XWayland) is named by its id.
  QString parent;
  if (pWindow != nullptr &&
      QGuiApplication::platformName() == QLatin1String("xcb")) {
    parent = QStringLiteral("x11:%1").arg(
        static_cast<qulonglong>(pWindow->winId()), 0, 16);
  }
  const int nCookie = ++g_nLastCookie;
  auto* binding = new PortalBinding(
      nCookie, trigger, parent, std::move(fnActivated), std::move(fnFailed));
  if (!binding->Start()) {
    delete binding;
    return 0;
  }
  g_bindings[nCookie] = binding;
  return nCookie;
}

void ReleasePortalShortcut(int nCookie) {
  auto it = g_bindings.find(nCookie);
  if (it == g_bindings.end()) return;
  PortalBinding* binding = it->second;
  g_bindings.erase(it);
  binding->Close();
  // Not at once: this may run inside one of its own slots.
  binding->deleteLater();
}

}  // namespace qtk

#include "hotkey_portal.moc"
