#include "platform/linux/settings/LibsecretStore.hpp"

// The item paths of a search (locked and unlocked apart) and the unlock of paths are only in
// the part of libsecret it marks as subject to change; they have been unchanged since 0.7.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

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
    static const std::string name = std::string(applicationIdentifier) + ".GenericPassword";
    return name;
}

const SecretSchema* itemSchema() {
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
    explicit Attributes(const SecretItemIdentity& identity)
        : service(identity.service),
          account(identity.account),
          table(g_hash_table_new(g_str_hash, g_str_equal)) {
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

struct Search {
    SecretStatus status = secret_status::success;
    ItemList items;
};

// Items of this identity. Unless `lockedIsFine`, a locked match fails the search: the unlock
// prompt's refusal is no error for libsecret, only the item's state tells it.
Search search(const SecretItemIdentity& identity, SecretSearchFlags flags,
              bool lockedIsFine = false) {
    GErrorSlot error;
    GRef<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) return {failed(error.get()), nullptr};
    Attributes attributes(identity);
    ItemList items(secret_service_search_sync(service.get(), itemSchema(), attributes.table.get(),
                                              flags, nullptr, error.out()));
    if (error.get() != nullptr) return {failed(error.get()), nullptr};
    if (!items) return {secret_status::itemNotFound, nullptr};
    for (GList* node = items.get(); node != nullptr && !lockedIsFine; node = node->next) {
        if (secret_item_get_locked(SECRET_ITEM(node->data))) {
            return {secret_status::interactionNotAllowed, nullptr};
        }
    }
    return {secret_status::success, std::move(items)};
}

struct StrvFree {
    void operator()(gchar** paths) const { g_strfreev(paths); }
};
using PathList = std::unique_ptr<gchar*, StrvFree>;

// The paths of this identity's items that are locked, with the service that holds them; no
// service when the store could not be asked.
struct LockedPaths {
    GRef<SecretService> service;
    PathList unlocked;
    PathList locked;
    SecretStatus status = secret_status::success;

    // Found, and none of the matches readable before an unlock.
    bool needUnlock() const {
        const auto any = [](const PathList& paths) { return paths && paths.get()[0] != nullptr; };
        return status == secret_status::success && !any(unlocked) && any(locked);
    }
};

LockedPaths lockedPaths(const SecretItemIdentity& identity) {
    LockedPaths found;
    GErrorSlot error;
    found.service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!found.service) {
        found.status = failed(error.get());
        return found;
    }
    Attributes attributes(identity);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    if (!secret_service_search_for_dbus_paths_sync(found.service.get(), itemSchema(),
                                                   attributes.table.get(), nullptr, &unlocked,
                                                   &locked, error.out())) {
        found.status = failed(error.get());
        return found;
    }
    found.unlocked.reset(unlocked);
    found.locked.reset(locked);
    return found;
}

// One unlock prompt in flight: what its answer needs, alive until the answer comes.
struct PendingUnlock {
    GRef<SecretService> service;
    std::function<void(SecretStatus)> answer;

    static void finished(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingUnlock> self(static_cast<PendingUnlock*>(data));
        GErrorSlot error;
        gchar** unlocked = nullptr;
        const gint count = secret_service_unlock_dbus_paths_finish(SECRET_SERVICE(source), result,
                                                                   &unlocked, error.out());
        PathList owned(unlocked);
        SecretStatus status = secret_status::success;
        if (error) {
            status = failed(error.get());
        } else if (count <= 0) {
            // Dismissed, or no prompt could be shown: libsecret reports neither as an error.
            status = secret_status::interactionNotAllowed;
        }
        auto answer = std::move(self->answer);
        self.reset();
        answer(status);
    }
};

// Runs `answer` with `status` on a later turn of the calling thread's main context.
void answerLater(std::function<void(SecretStatus)> answer, SecretStatus status) {
    struct Call {
        std::function<void(SecretStatus)> answer;
        SecretStatus status;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            call->answer(call->status);
            return G_SOURCE_REMOVE;
        },
        new Call{std::move(answer), status}, nullptr);
}

ValuePtr textValue(std::string_view secret) {
    return ValuePtr(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

}  // namespace

SecretStatus LibsecretStore::update(const SecretItemIdentity& identity, std::string_view secret) {
    Search found =
        search(identity, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (found.status != secret_status::success) return found.status;
    ValuePtr value = textValue(secret);
    for (GList* node = found.items.get(); node != nullptr; node = node->next) {
        GErrorSlot error;
        if (!secret_item_set_secret_sync(SECRET_ITEM(node->data), value.get(), nullptr,
                                         error.out())) {
            return failed(error.get());
        }
    }
    return secret_status::success;
}

SecretStatus LibsecretStore::add(const SecretItemIdentity& identity, std::string_view secret) {
    Search existing = search(identity, SECRET_SEARCH_NONE, true);
    if (existing.status == secret_status::success) return secret_status::duplicateItem;
    if (existing.status != secret_status::itemNotFound) return existing.status;

    GErrorSlot error;
    GRef<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    if (!service) return failed(error.get());
    Attributes attributes(identity);
    ValuePtr value = textValue(secret);
    // The service requires a label; keyring managers show it as the item's name.
    std::string label(identity.service);
    if (!secret_service_store_sync(service.get(), itemSchema(), attributes.table.get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                   error.out())) {
        return failed(error.get());
    }
    return secret_status::success;
}

SecretStore::Match LibsecretStore::copyMatching(const SecretItemIdentity& identity) {
    Search found = search(identity, SECRET_SEARCH_UNLOCK);
    if (found.status != secret_status::success) return {found.status, std::nullopt};
    auto* item = SECRET_ITEM(found.items->data);
    GErrorSlot error;
    if (!secret_item_load_secret_sync(item, nullptr, error.out())) {
        return {failed(error.get()), std::nullopt};
    }
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return {secret_status::success, std::nullopt};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {secret_status::success, std::string(bytes, length)};
}

SecretStatus LibsecretStore::remove(const SecretItemIdentity& identity) {
    Search found =
        search(identity, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK));
    if (found.status != secret_status::success) return found.status;
    for (GList* node = found.items.get(); node != nullptr; node = node->next) {
        GErrorSlot error;
        if (!secret_item_delete_sync(SECRET_ITEM(node->data), nullptr, error.out())) {
            return failed(error.get());
        }
    }
    return secret_status::success;
}

bool LibsecretStore::isLocked(const SecretItemIdentity& identity) {
    return lockedPaths(identity).needUnlock();
}

void LibsecretStore::unlock(const SecretItemIdentity& identity,
                            std::function<void(SecretStatus)> answer) {
    LockedPaths found = lockedPaths(identity);
    // Nothing to unlock (already readable, gone, or the store unreachable): the answer is
    // still asynchronous, as callers expect, and the read that follows tells what is wrong.
    if (!found.needUnlock()) {
        answerLater(std::move(answer), found.status);
        return;
    }
    auto pending = std::make_unique<PendingUnlock>();
    pending->service = std::move(found.service);
    pending->answer = std::move(answer);
    SecretService* service = pending->service.get();
    secret_service_unlock_dbus_paths(service, const_cast<const gchar**>(found.locked.get()),
                                     nullptr, &PendingUnlock::finished, pending.release());
}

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
            case G_IO_ERROR_CANCELLED:
                return secret_status::userCanceled;
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_CLOSED:
            case G_IO_ERROR_BROKEN_PIPE:
                return secret_status::ioFailed;
            case G_IO_ERROR_PERMISSION_DENIED:
                return secret_status::authFailed;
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
