#include "platform/linux/insertion/IbusInputMethod.hpp"

#include <dlfcn.h>
#include <ibus.h>

#include <QCoreApplication>
#include <QTimer>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace plim::linux_desktop {

namespace {

constexpr const char* engineName = "plim-dictation";
constexpr const char* enginePath = "/org/freedesktop/IBus/Engine/PlimDictation/";
// How long the daemon may take to connect, switch engines and focus ours, in all.
constexpr int answerLimitMs = 1000;
// The commit travels as a signal on the same connection as the switch back, which the daemon
// handles in order; the pause leaves the client time to take it from the old engine's context.
constexpr int restorePauseMs = 50;

void later(int delayMs, std::function<void()> work) {
    QTimer::singleShot(delayMs, QCoreApplication::instance(), std::move(work));
}

// libibus, loaded at the first dictation that needs it: linked, it would sit in the memory of
// every Plim, most of which never type through an input method.
struct Ibus {
    decltype(&::ibus_init) init = nullptr;
    decltype(&::ibus_get_address) getAddress = nullptr;
    decltype(&::ibus_text_new_from_string) textNewFromString = nullptr;
    decltype(&::ibus_engine_commit_text) engineCommitText = nullptr;
    decltype(&::ibus_engine_new) engineNew = nullptr;
    decltype(&::ibus_serializable_deserialize_object) deserialize = nullptr;
    decltype(&::ibus_serializable_serialize_object) serialize = nullptr;
    decltype(&::ibus_engine_desc_get_type) engineDescType = nullptr;
    decltype(&::ibus_engine_desc_get_name) engineDescName = nullptr;
    decltype(&::ibus_engine_desc_new) engineDescNew = nullptr;
    decltype(&::ibus_factory_new) factoryNew = nullptr;
    decltype(&::ibus_component_new) componentNew = nullptr;
    decltype(&::ibus_component_add_engine) componentAddEngine = nullptr;

    // None when the library is not installed: there is then no input method to type through.
    static const Ibus* load() {
        static const std::optional<Ibus> loaded = []() -> std::optional<Ibus> {
            void* handle = ::dlopen("libibus-1.0.so.5", RTLD_NOW | RTLD_LOCAL);
            if (handle == nullptr) return std::nullopt;
            Ibus found;
            bool complete = true;
            const auto bind = [&](auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                    ::dlsym(handle, name));
                complete = complete && function != nullptr;
            };
            bind(found.init, "ibus_init");
            bind(found.getAddress, "ibus_get_address");
            bind(found.textNewFromString, "ibus_text_new_from_string");
            bind(found.engineCommitText, "ibus_engine_commit_text");
            bind(found.engineNew, "ibus_engine_new");
            bind(found.deserialize, "ibus_serializable_deserialize_object");
            bind(found.serialize, "ibus_serializable_serialize_object");
            bind(found.engineDescType, "ibus_engine_desc_get_type");
            bind(found.engineDescName, "ibus_engine_desc_get_name");
            bind(found.engineDescNew, "ibus_engine_desc_new");
            bind(found.factoryNew, "ibus_factory_new");
            bind(found.componentNew, "ibus_component_new");
            bind(found.componentAddEngine, "ibus_component_add_engine");
            if (!complete) return std::nullopt;
            return found;
        }();
        return loaded ? &*loaded : nullptr;
    }
};

// Only called once load() has answered the library.
const Ibus& ibus() {
    return *Ibus::load();
}

}  // namespace

struct IbusInputMethod::State {
    // A connection of our own, not libibus's shared one: closing it is the only way to leave
    // the daemon with no engine selected, as a user without one had it (it offers no call that
    // unsets the global engine).
    GDBusConnection* connection = nullptr;
    IBusFactory* factory = nullptr;
    IBusEngine* engine = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    int engines = 0;
    // The commit under way: one at a time.
    struct Pending {
        std::string text;
        Done done;
        std::string previousEngine;
        bool switched = false;
        bool focused = false;
        bool secure = false;
        // The engine may be focused again before the user's engine is back: one commit only.
        bool committed = false;
        int generation = 0;
    };
    std::optional<Pending> pending;
    int generation = 0;

    ~State() {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
        release();
    }

    static bool cancelled(const GError* error) {
        return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    }

    // Calls the daemon on our connection; `answered` gets the reply, none after an error,
    // and is not called once we are gone.
    using Answered = void (State::*)(GVariant* reply);
    void call(const char* interface, const char* method, GVariant* parameters, Answered answered) {
        struct Call {
            State* state;
            Answered answered;
        };
        g_dbus_connection_call(
            connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, answerLimitMs, cancellable,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                const std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* error = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                const bool stop = cancelled(error);
                if (error) g_error_free(error);
                if (!stop) (call->state->*call->answered)(reply);
                if (reply) g_variant_unref(reply);
            },
            new Call{this, answered});
    }

    // Lets go of the connection and what lives on it. Deferred: this can run inside one of
    // our engine's own signals.
    void release() {
        GDBusConnection* closing = std::exchange(connection, nullptr);
        IBusFactory* oldFactory = std::exchange(factory, nullptr);
        IBusEngine* oldEngine = std::exchange(engine, nullptr);
        if (oldEngine) g_signal_handlers_disconnect_by_data(oldEngine, this);
        if (oldFactory) g_signal_handlers_disconnect_by_data(oldFactory, this);
        later(0, [closing, oldEngine, oldFactory] {
            if (oldEngine) g_object_unref(oldEngine);
            if (oldFactory) g_object_unref(oldFactory);
            if (closing) {
                g_dbus_connection_close(closing, nullptr, nullptr, nullptr);
                g_object_unref(closing);
            }
        });
    }

    // The daemon as the user had it: their engine selected again, or, where they had none,
    // our connection closed, which leaves none selected. The connection stays open otherwise:
    // closing it makes the daemon drop whichever engine is selected then.
    void restore(const std::string& previous) {
        if (previous.empty()) {
            release();
            return;
        }
        g_dbus_connection_call(connection, IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, IBUS_INTERFACE_IBUS,
                               "SetGlobalEngine", g_variant_new("(s)", previous.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, answerLimitMs, nullptr, nullptr, nullptr);
    }

    // Ends the commit under way; the user's own engine comes back whatever happened to ours.
    Done end() {
        if (!pending) return {};
        auto done = std::move(pending->done);
        const bool switched = pending->switched;
        const std::string previous = pending->previousEngine;
        pending.reset();
        if (switched && connection) restore(previous);
        return done;
    }

    void finish(Outcome outcome) {
        if (auto done = end()) later(0, [done = std::move(done), outcome] { done(outcome); });
    }

    // Our engine has the focused context: commit unless the field is secret.
    void commitIfReady() {
        if (!pending || !pending->switched || !pending->focused || pending->committed) return;
        if (pending->secure) {
            finish(Outcome::secureField);
            return;
        }
        pending->committed = true;
        IBusText* text = ibus().textNewFromString(pending->text.c_str());
        ibus().engineCommitText(engine, text);  // takes the floating reference
        const int current = pending->generation;
        later(restorePauseMs, [this, current] {
            if (pending && pending->generation == current) finish(Outcome::committed);
        });
    }

    static IBusEngine* createEngine(IBusFactory*, const gchar* name, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (g_strcmp0(name, engineName) != 0 || !state->connection) return nullptr;
        // The daemon asks for a new engine at each switch to it, on a path of its own.
        if (state->engine) {
            g_signal_handlers_disconnect_by_data(state->engine, state);
            g_object_unref(state->engine);
        }
        const std::string path = std::string(enginePath) + std::to_string(++state->engines);
        state->engine = ibus().engineNew(engineName, path.c_str(), state->connection);
        // Ours besides the factory's, which takes the floating one.
        g_object_ref(state->engine);
        {
            g_signal_connect(state->engine, "focus-in", G_CALLBACK(&State::focusIn), state);
            g_signal_connect(state->engine, "focus-out", G_CALLBACK(&State::focusOut), state);
            g_signal_connect(state->engine, "set-content-type", G_CALLBACK(&State::contentType),
                             state);
        }
        return state->engine;
    }

    static void focusIn(IBusEngine*, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (!state->pending) return;
        state->pending->focused = true;
        state->commitIfReady();
    }
    static void focusOut(IBusEngine*, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (state->pending) state->pending->focused = false;
    }
    static void contentType(IBusEngine*, guint purpose, guint, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (!state->pending) return;
        state->pending->secure =
            purpose == IBUS_INPUT_PURPOSE_PASSWORD || purpose == IBUS_INPUT_PURPOSE_PIN;
    }

    // The engine the user has, by name; none when no engine is selected.
    static std::string engineNameIn(GVariant* reply) {
        GVariant* value = g_variant_get_child_value(reply, 0);
        while (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
            GVariant* inner = g_variant_get_variant(value);
            g_variant_unref(value);
            value = inner;
        }
        std::string name;
        if (IBusSerializable* desc = ibus().deserialize(value)) {
            if (G_TYPE_CHECK_INSTANCE_TYPE(desc, ibus().engineDescType())) {
                name = ibus().engineDescName(reinterpret_cast<IBusEngineDesc*>(desc));
            }
            g_object_unref(desc);
        }
        g_variant_unref(value);
        return name == engineName ? "" : name;
    }

    void switchEngines() {
        call("org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", IBUS_INTERFACE_IBUS, "GlobalEngine"), &State::globalEngineRead);
    }

    void globalEngineRead(GVariant* reply) {
        // An error says no engine is selected.
        if (reply && pending) pending->previousEngine = engineNameIn(reply);
        if (!pending || !connection) return;
        call(IBUS_INTERFACE_IBUS, "SetGlobalEngine", g_variant_new("(s)", engineName),
             &State::ourEngineSelected);
    }

    void ourEngineSelected(GVariant* reply) {
        if (!pending) return;
        if (!reply) {
            finish(Outcome::unavailable);
            return;
        }
        pending->switched = true;
        commitIfReady();
    }

    void registerEngine() {
        factory = ibus().factoryNew(connection);
        g_object_ref_sink(factory);
        g_signal_connect(factory, "create-engine", G_CALLBACK(&State::createEngine), this);
        IBusComponent* component =
            ibus().componentNew("org.plim.Dictation", "Dictation", "1", "", "", "", "", "");
        g_object_ref_sink(component);
        ibus().componentAddEngine(component, ibus().engineDescNew(engineName, "Dictation", "", "",
                                                                  "", "", "", "default"));
        call(IBUS_INTERFACE_IBUS, "RegisterComponent",
             g_variant_new("(v)", ibus().serialize(reinterpret_cast<IBusSerializable*>(component))),
             &State::engineRegistered);
        g_object_unref(component);
    }

    void engineRegistered(GVariant* reply) {
        if (!pending) return;
        if (!reply) {
            release();
            finish(Outcome::unavailable);
            return;
        }
        switchEngines();
    }

    void connect(const char* address) {
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable,
            [](GObject*, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                GDBusConnection* opened = g_dbus_connection_new_for_address_finish(result, &error);
                const bool stop = cancelled(error);
                if (error) g_error_free(error);
                if (stop) return;
                auto* state = static_cast<State*>(data);
                if (!opened) {
                    state->finish(Outcome::unavailable);
                    return;
                }
                if (!state->pending) {
                    g_dbus_connection_close(opened, nullptr, nullptr, nullptr);
                    g_object_unref(opened);
                    return;
                }
                state->connection = opened;
                state->registerEngine();
            },
            this);
    }
};

IbusInputMethod::IbusInputMethod() : state_(std::make_shared<State>()) {}

IbusInputMethod::~IbusInputMethod() {
    // The user's engine comes back even when a commit is still under way; nobody is left to
    // be told its outcome.
    (void)state_->end();
}

void IbusInputMethod::commit(const std::string& text, Done done) {
    State& state = *state_;
    if (state.pending) {
        later(0, [done = std::move(done)] { done(Outcome::unavailable); });
        return;
    }
    state.pending =
        State::Pending{text, std::move(done), {}, false, false, false, false, ++state.generation};
    const int current = state.generation;
    std::weak_ptr<State> weak = state_;
    later(answerLimitMs, [weak, current] {
        auto s = weak.lock();
        if (s && s->pending && s->pending->generation == current) {
            s->finish(Outcome::unavailable);
        }
    });
    // A daemon that restarted closed the connection it knew our engine by.
    if (state.connection && g_dbus_connection_is_closed(state.connection)) state.release();
    if (state.connection) {
        state.switchEngines();
        return;
    }
    if (Ibus::load() == nullptr) {
        state.finish(Outcome::unavailable);
        return;
    }
    ibus().init();
    // No daemon has written its address for this session: nothing to wait for.
    const gchar* address = ibus().getAddress();
    if (!address) {
        state.finish(Outcome::unavailable);
        return;
    }
    state.connect(address);
}

}  // namespace plim::linux_desktop
