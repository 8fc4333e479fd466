/*
 * Adds, reads, replaces and deletes secrets identified by a service and an account in the desktop
 * Secret Service, using libsecret's asynchronous API, plus one direct Qt D-Bus query for presence
 * only. Each public method builds a shared Request holding the attribute table and the stop token,
 * then chains steps. connect obtains the shared SecretService, search or lockedPaths finds the
 * matching items, and eachItem or a single libsecret call acts on them, ending in the caller's
 * callback. Each libsecret callback here is runNext, which reclaims the continuation hold
 * allocated. Failures pass through failed, which drops the shared connection and maps the GError
 * through secretStatusFor.
 */
#include "platform/linux/settings/LibsecretStore.hpp"

// The item paths of a search (locked and unlocked apart) and the unlock of paths are only in
// the part of libsecret it marks as subject to change; they have been unchanged since 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QMap>
#include <memory>
#include <string>
#include <utility>

#include "core/ApplicationIdentifier.hpp"
#include "platform/linux/common/GlibHandles.hpp"

namespace plim::linux_desktop {

namespace {

// ---- ownership of the libsecret and GLib containers it hands out

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Frees the list and drops the reference each element holds, matching the full ownership that a
// search result hands over.
struct ListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ListFree>;

struct HashUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributeTable = std::unique_ptr<GHashTable, HashUnref>;

// ---- the item schema

const std::string& schemaName() {
    // Built once from the application identifier. The string is static, so its c_str stays valid
    // for the static schema below.
    static const std::string name = std::string(applicationIdentifier) + ".GenericPassword";
    return name;
}

const SecretSchema* itemSchema() {
    // The flags are SECRET_SCHEMA_NONE, so the schema name is stored with each item and matched on
    // search. Only service and account are attributes, and the null entry ends the list.
    static const SecretSchema schema = {
        schemaName().c_str(),
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

// The attribute values, NUL-terminated for the table that points into them.
struct Attributes {
    // The table holds pointers into service and account, not copies, so it is valid only while
    // this object stays where it was built.
    explicit Attributes(const SecretItemIdentity& identity)
        : service(identity.service),
          account(identity.account),
          table(g_hash_table_new(g_str_hash, g_str_equal)) {
        // The table was made without free functions, so it frees neither the literal keys nor the
        // borrowed values.
        g_hash_table_insert(table.get(), const_cast<char*>("service"), service.data());
        g_hash_table_insert(table.get(), const_cast<char*>("account"), account.data());
    }
    std::string service;
    std::string account;
    AttributeTable table;
};

// ---- one operation's failure

// Forgets the shared connection after a failure, so the next call starts afresh even when the
// Secret Service was restarted in between.
SecretStatus failed(const GError* error) {
    secret_service_disconnect();
    return secretStatusFor(error);
}

struct StrvFree {
    void operator()(gchar** paths) const { g_strfreev(paths); }
};
using PathList = std::unique_ptr<gchar*, StrvFree>;

// ---- the asynchronous steps

// What comes next once a libsecret call has answered; runs on the main context of the thread
// that made the call, never inside it.
using Next = std::function<void(GObject*, GAsyncResult*)>;

// The GAsyncReadyCallback given to every libsecret call here. It takes back the Next that hold
// allocated and deletes it after one run, so each hold must be matched by exactly one callback.
void runNext(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Next> next(static_cast<Next*>(data));
    (*next)(source, result);
}

// Moves the continuation to the heap, as the user data of one asynchronous call.
gpointer hold(Next next) {
    return new Next(std::move(next));
}

// Runs `work` on a later turn of the calling thread's main context.
void later(std::function<void()> work) {
    // The function object is the idle source's data and is deleted by the callback itself.
    // Returning G_SOURCE_REMOVE makes that callback the only run, which is why no destroy notify
    // is given.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            std::unique_ptr<std::function<void()>> call(static_cast<std::function<void()>*>(data));
            (*call)();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)), nullptr);
}

// One operation from its call to its answer: the identity (copied), the caller's stop request
// and what the steps found so far. Each step holds it until the next has begun.
struct Request {
    Request(const SecretItemIdentity& identity, std::stop_token stopToken)
        : attributes(identity), stop(std::move(stopToken)) {}
    Attributes attributes;
    std::stop_token stop;
    // Set by connect and used by every later step.
    GRef<SecretService> service;
    // Set by search; eachItem and copyMatching walk it, and it lives as long as any step holds the
    // Request.
    ItemList items;
};
using RequestRef = std::shared_ptr<Request>;

// The shared connection to the Secret Service, then `next`; a failure or a stop request goes
// to `otherwise` instead.
void connect(const RequestRef& request, std::function<void(SecretStatus)> otherwise,
             std::function<void()> next) {
    if (request->stop.stop_requested()) {
        // Deferred so `otherwise` never runs before connect has returned, just as when libsecret
        // answers.
        return later([otherwise] { otherwise(secret_status::userCanceled); });
    }
    // SECRET_SERVICE_OPEN_SESSION has the session for transferring secrets ready before the
    // callback runs. The SecretService is shared across calls until failed disconnects it.
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, runNext,
                       hold([request, otherwise = std::move(otherwise), next = std::move(next)](
                                GObject*, GAsyncResult* result) {
                           GErrorSlot error;
                           request->service.reset(secret_service_get_finish(result, error.out()));
                           if (!request->service) return otherwise(failed(error.get()));
                           // A stop requested while connecting is honoured here, once the
                           // connection is ready.
                           if (request->stop.stop_requested())
                               return otherwise(secret_status::userCanceled);
                           next();
                       }));
}

// The identity's items into request->items, then `done` with success, itemNotFound or the
// failure. Unless `lockedIsFine`, a locked match fails the search: the unlock prompt's refusal
// is no error for libsecret, only the item's state tells it.
void search(const RequestRef& request, SecretSearchFlags flags, bool lockedIsFine,
            SecretStore::Done done) {
    // done is both connect's failure path and the end of the search.
    connect(request, done, [request, flags, lockedIsFine, done] {
        secret_service_search(request->service.get(), itemSchema(), request->attributes.table.get(),
                              flags, nullptr, runNext,
                              hold([request, lockedIsFine, done](GObject*, GAsyncResult* result) {
                                  GErrorSlot error;
                                  request->items.reset(secret_service_search_finish(
                                      request->service.get(), result, error.out()));
                                  // The error is checked first. A null list with no error only
                                  // means nothing matched.
                                  if (error) return done(failed(error.get()));
                                  if (!request->items) return done(secret_status::itemNotFound);
                                  // With lockedIsFine the loop does not run at all. Otherwise, any
                                  // one locked match ends the search; for example, two matches
                                  // where the second stays locked after the prompt give
                                  // interactionNotAllowed.
                                  for (GList* node = request->items.get();
                                       node != nullptr && !lockedIsFine; node = node->next) {
                                      if (secret_item_get_locked(SECRET_ITEM(node->data))) {
                                          return done(secret_status::interactionNotAllowed);
                                      }
                                  }
                                  if (request->stop.stop_requested())
                                      return done(secret_status::userCanceled);
                                  done(secret_status::success);
                              }));
    });
}

// One call per found item, one after the other, then `done`: the first failure ends it.
using ItemCall = std::function<void(SecretItem*, GAsyncReadyCallback, gpointer)>;
using ItemAnswer = gboolean (*)(SecretItem*, GAsyncResult*, GError**);

// Each step starts the next from its own callback, so the stack does not grow with the number of
// items. node points into request->items, which the captured request keeps alive.
void eachItem(const RequestRef& request, GList* node, ItemCall call, ItemAnswer answer,
              SecretStore::Done done) {
    // An empty list counts as success. search never hands one over with success, because an empty
    // result is itemNotFound.
    if (node == nullptr) return done(secret_status::success);
    auto* item = SECRET_ITEM(node->data);
    call(item, runNext,
         hold([request, node, call, answer, done = std::move(done)](GObject* source,
                                                                    GAsyncResult* result) {
             GErrorSlot error;
             // answer is the matching _finish function. It returns FALSE with the error set on
             // failure, and the remaining items are then left untouched.
             if (!answer(SECRET_ITEM(source), result, error.out())) {
                 return done(failed(error.get()));
             }
             eachItem(request, node->next, call, answer, done);
         }));
}

// The paths of this identity's items, unlocked and locked apart, then `done` with the service
// that holds them; the status says when the store could not be asked.
struct LockedPaths {
    // Starts as success; lockedPaths replaces it with the mapped failure when connecting or
    // searching fails.
    SecretStatus status = secret_status::success;
    PathList unlocked;
    PathList locked;

    // Found, and none of the matches readable before an unlock.
    bool needUnlock() const {
        // An array counts only when it exists and its first entry is non-null, since the arrays
        // are NULL-terminated and may be empty. For example, no unlocked paths and one locked path
        // make needUnlock true.
        const auto any = [](const PathList& paths) { return paths && paths.get()[0] != nullptr; };
        return status == secret_status::success && !any(unlocked) && any(locked);
    }
};

// Asks only for object paths, so no item is unlocked or loaded and no prompt appears. This lets
// isLocked and unlock look without side effects.
void lockedPaths(const RequestRef& request, std::function<void(LockedPaths)> done) {
    connect(
        request,
        [done](SecretStatus status) {
            // A connection failure or a stop comes through as a status with no paths, which
            // needUnlock treats as nothing to unlock.
            done({status, nullptr, nullptr});
        },
        [request, done] {
            secret_service_search_for_dbus_paths(
                request->service.get(), itemSchema(), request->attributes.table.get(), nullptr,
                runNext, hold([request, done](GObject*, GAsyncResult* result) {
                    GErrorSlot error;
                    gchar** unlocked = nullptr;
                    gchar** locked = nullptr;
                    LockedPaths found;
                    if (!secret_service_search_for_dbus_paths_finish(
                            request->service.get(), result, &unlocked, &locked, error.out())) {
                        found.status = failed(error.get());
                    }
                    // Both arrays are taken over even after a failure, so anything libsecret
                    // filled in is freed.
                    found.unlocked.reset(unlocked);
                    found.locked.reset(locked);
                    done(std::move(found));
                }));
        });
}

// Shared with the caller's copies of the value, which libsecret may keep past the call.
std::shared_ptr<SecretValue> textValue(std::string_view secret) {
    // secret_value_unref is the deleter, so every lambda that captures the value shares this one
    // reference.
    return std::shared_ptr<SecretValue>(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"),
        secret_value_unref);
}

}  // namespace

// Replaces the secret of every matching item. Nothing is created when none matches; done then gets
// itemNotFound.
void LibsecretStore::update(const SecretItemIdentity& identity, std::string_view secret,
                            std::stop_token stop, Done done) {
    auto request = std::make_shared<Request>(identity, std::move(stop));
    auto value = textValue(secret);
    // SECRET_SEARCH_ALL returns every match rather than one, and SECRET_SEARCH_UNLOCK asks the
    // service to unlock locked matches. With lockedIsFine false, any match that stays locked then
    // fails the search.
    search(request, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), false,
           [request, value, done = std::move(done)](SecretStatus status) {
               if (status != secret_status::success) return done(status);
               // Items are set one after another in search order. The first failure stops the
               // rest, and items already set keep their new secret.
               eachItem(
                   request, request->items.get(),
                   [value](SecretItem* item, GAsyncReadyCallback callback, gpointer data) {
                       secret_item_set_secret(item, value.get(), nullptr, callback, data);
                   },
                   secret_item_set_secret_finish, done);
           });
}

// Creates an item only when no match exists, locked ones included, so add never overwrites; an
// existing match gives duplicateItem.
void LibsecretStore::add(const SecretItemIdentity& identity, std::string_view secret,
                         std::stop_token stop, Done done) {
    auto request = std::make_shared<Request>(identity, std::move(stop));
    auto value = textValue(secret);
    // Without UNLOCK and with lockedIsFine, a locked match still counts as present, and the search
    // itself raises no prompt.
    search(
        request, SECRET_SEARCH_NONE, true,
        [request, value, done = std::move(done)](SecretStatus status) {
            if (status == secret_status::success) return done(secret_status::duplicateItem);
            if (status != secret_status::itemNotFound) return done(status);
            // secret_service_store is given no GCancellable, so this is the last point where a
            // stop is honoured.
            if (request->stop.stop_requested()) return done(secret_status::userCanceled);
            // The service requires a label; keyring managers show it as the item's name. A
            // locked default collection is unlocked through its prompt first, which this
            // waits for without holding the main context.
            const std::string label = request->attributes.service;
            secret_service_store(
                request->service.get(), itemSchema(), request->attributes.table.get(),
                SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, runNext,
                hold([request, done](GObject*, GAsyncResult* result) {
                    GErrorSlot error;
                    if (!secret_service_store_finish(request->service.get(), result, error.out())) {
                        return done(failed(error.get()));
                    }
                    done(secret_status::success);
                }));
        });
}

// Reads one matching item's secret. Without SECRET_SEARCH_ALL, search returns at most one item,
// unlocking it first when it can.
void LibsecretStore::copyMatching(const SecretItemIdentity& identity, std::stop_token stop,
                                  std::function<void(Match)> done) {
    auto request = std::make_shared<Request>(identity, std::move(stop));
    search(request, SECRET_SEARCH_UNLOCK, false, [request, done](SecretStatus status) {
        if (status != secret_status::success) return done({status, std::nullopt});
        // items is non-null here, because search reports success only for a non-empty list.
        secret_item_load_secret(
            SECRET_ITEM(request->items->data), nullptr, runNext,
            hold([request, done](GObject* source, GAsyncResult* result) {
                auto* item = SECRET_ITEM(source);
                GErrorSlot error;
                if (!secret_item_load_secret_finish(item, result, error.out())) {
                    return done({failed(error.get()), std::nullopt});
                }
                ValuePtr value(secret_item_get_secret(item));
                // A loaded item with no secret value counts as success with no text;
                // describeFailure words that case as an unreadable token.
                if (!value) return done({secret_status::success, std::nullopt});
                gsize length = 0;
                // The returned length is used rather than a terminator, so the whole value is
                // copied as it stands.
                const gchar* bytes = secret_value_get(value.get(), &length);
                done({secret_status::success, std::string(bytes, length)});
            }));
    });
}

// Deletes every match, unlocking first as update does. When nothing matches, done gets
// itemNotFound.
void LibsecretStore::remove(const SecretItemIdentity& identity, std::stop_token stop, Done done) {
    auto request = std::make_shared<Request>(identity, std::move(stop));
    search(request, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), false,
           [request, done = std::move(done)](SecretStatus status) {
               if (status != secret_status::success) return done(status);
               eachItem(
                   request, request->items.get(),
                   [](SecretItem* item, GAsyncReadyCallback callback, gpointer data) {
                       secret_item_delete(item, nullptr, callback, data);
                   },
                   secret_item_delete_finish, done);
           });
}

// Reports true only when matches exist and all of them are locked. A failure, a stop or no match
// gives false.
void LibsecretStore::isLocked(const SecretItemIdentity& identity, std::stop_token stop,
                              std::function<void(bool)> done) {
    auto request = std::make_shared<Request>(identity, std::move(stop));
    lockedPaths(request, [done](LockedPaths found) { done(found.needUnlock()); });
}

// Asks the Secret Service directly over the session bus, outside libsecret, so no session or
// unlock is involved. done gets true when any item matches, locked or not, and nullopt when the
// call fails or a stop was requested.
void LibsecretStore::contains(const SecretItemIdentity& identity, std::stop_token stop,
                              std::function<void(std::optional<bool>)> done) {
    QDBusMessage search = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes libsecret itself searches with for this schema, its name included.
    QMap<QString, QString> attributes{
        {QStringLiteral("service"),
         QString::fromUtf8(identity.service.data(), qsizetype(identity.service.size()))},
        {QStringLiteral("account"),
         QString::fromUtf8(identity.account.data(), qsizetype(identity.account.size()))},
        {QStringLiteral("xdg:schema"), QString::fromStdString(schemaName())},
    };
    // The a{ss} map type must be registered with Qt D-Bus before it can be marshalled. The static
    // local makes that registration happen once, on the first call.
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    (void)registered;
    search << QVariant::fromValue(attributes);
    // The watcher deletes itself through deleteLater once the reply has arrived.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(search));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished,
        [stop = std::move(stop), done = std::move(done)](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            // SearchItems answers with two path arrays, the unlocked matches first and then the
            // locked ones.
            const QDBusPendingReply<QList<QDBusObjectPath>, QList<QDBusObjectPath>> reply = *call;
            // The stop token is checked only when the reply arrives.
            if (stop.stop_requested() || reply.isError()) return done(std::nullopt);
            done(!reply.argumentAt<0>().isEmpty() || !reply.argumentAt<1>().isEmpty());
        });
}

// Shows the unlock prompt only when all matches are locked. answer gets success once at least one
// path is unlocked, interactionNotAllowed when none is, or the mapped failure.
void LibsecretStore::unlock(const SecretItemIdentity& identity,
                            std::function<void(SecretStatus)> answer) {
    // Not stoppable: the prompt, once shown, is the user's.
    auto request = std::make_shared<Request>(identity, std::stop_token{});
    lockedPaths(request, [request, answer = std::move(answer)](LockedPaths found) {
        // Nothing to unlock (already readable, gone, or the store unreachable): the read that
        // follows tells what is wrong.
        if (!found.needUnlock()) return answer(found.status);
        secret_service_unlock_dbus_paths(
            request->service.get(), const_cast<const gchar**>(found.locked.get()), nullptr, runNext,
            hold([request, answer](GObject*, GAsyncResult* result) {
                GErrorSlot error;
                gchar** unlocked = nullptr;
                // count is the number of paths unlocked; for example, one locked path and a
                // dismissed prompt give 0.
                const gint count = secret_service_unlock_dbus_paths_finish(
                    request->service.get(), result, &unlocked, error.out());
                // The array is owned before the error check, so it is freed on every path.
                PathList owned(unlocked);
                if (error) return answer(failed(error.get()));
                // Dismissed, or no prompt could be shown: libsecret reports neither as an error.
                answer(count <= 0 ? secret_status::interactionNotAllowed : secret_status::success);
            }));
    });
}

// Maps a GError by its domain, then its code. A null error and any unlisted domain or code give
// internalFailure, except in G_IO_ERROR, whose default is notAvailable.
SecretStatus secretStatusFor(const GError* error) {
    if (error == nullptr) return secret_status::internalFailure;
    if (error->domain == SECRET_ERROR) {
        switch (error->code) {
            case SECRET_ERROR_IS_LOCKED:
                return secret_status::interactionNotAllowed;
            case SECRET_ERROR_NO_SUCH_OBJECT:
                return secret_status::noSuchCollection;
            case SECRET_ERROR_ALREADY_EXISTS:
                return secret_status::duplicateItem;
            case SECRET_ERROR_PROTOCOL:
            case SECRET_ERROR_INVALID_FILE_FORMAT:
                return secret_status::decodeFailed;
            default:
                return secret_status::internalFailure;
        }
    }
    // A bus service that is missing or cannot be started means no keyring is available. Unknown
    // methods, objects or interfaces mean the expected collection or interface is absent.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_BAD_ADDRESS:
            case G_DBUS_ERROR_FILE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
            case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
            case G_DBUS_ERROR_SPAWN_NO_MEMORY:
                return secret_status::notAvailable;
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_UNKNOWN_INTERFACE:
                return secret_status::noSuchCollection;
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
                return secret_status::authFailed;
            case G_DBUS_ERROR_INVALID_ARGS:
            case G_DBUS_ERROR_INVALID_SIGNATURE:
                return secret_status::decodeFailed;
            case G_DBUS_ERROR_NO_REPLY:
            case G_DBUS_ERROR_TIMEOUT:
            case G_DBUS_ERROR_TIMED_OUT:
            case G_DBUS_ERROR_DISCONNECTED:
            case G_DBUS_ERROR_IO_ERROR:
                return secret_status::ioFailed;
            default:
                return secret_status::internalFailure;
        }
    }
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            // Cancellation through a GCancellable is reported as the user's cancellation.
            case G_IO_ERROR_CANCELLED:
                return secret_status::userCanceled;
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_CLOSED:
            case G_IO_ERROR_BROKEN_PIPE:
                return secret_status::ioFailed;
            case G_IO_ERROR_PERMISSION_DENIED:
                return secret_status::authFailed;
            // A remote error with no matching local GError domain arrives here.
            case G_IO_ERROR_DBUS_ERROR:
                return secret_status::internalFailure;
            default:
                // Reaching the bus failed: no address, no socket, refused, autolaunch failed.
                return secret_status::notAvailable;
        }
    }
    // Starting a bus on demand (dbus-launch) failed.
    if (error->domain == G_SPAWN_ERROR || error->domain == G_SPAWN_EXIT_ERROR) {
        return secret_status::notAvailable;
    }
    return secret_status::internalFailure;
}

// Every status, success included, has user-facing text. The success text covers a read that
// succeeded but returned no text.
std::string LibsecretStore::describeFailure(SecretStatus status) const {
    switch (status) {
        case secret_status::interactionNotAllowed:
            return "The keyring that holds the transcription token is locked. Unlock it with its "
                   "password when the desktop asks, then try again.";
        case secret_status::notAvailable:
            return "No keyring is running to hold the transcription token (no Secret Service "
                   "on the session bus). Start the desktop's keyring, such as GNOME Keyring or "
                   "KWallet, then try again.";
        case secret_status::noSuchCollection:
            return "The keyring has no default collection to hold the transcription token. "
                   "Create one in the desktop's keyring manager, then try again.";
        case secret_status::authFailed:
            return "The keyring refused Plim access to the transcription token.";
        case secret_status::userCanceled:
            return "The request to the keyring was cancelled.";
        case secret_status::ioFailed:
            return "The keyring stopped answering. Try again in a moment.";
        case secret_status::duplicateItem:
            return "The keyring already holds a transcription token that Plim could not "
                   "replace.";
        case secret_status::decodeFailed:
            return "The keyring's answer could not be understood.";
        case secret_status::success:
            // A read that succeeded but brought back no text.
            return "The transcription token in the keyring is not readable text. Enter it again "
                   "in Settings.";
        default:
            return "The keyring failed to handle the transcription token.";
    }
}

}  // namespace plim::linux_desktop
