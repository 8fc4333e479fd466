#include "platform/linux/insertion/IbusInputMethod.hpp"

#include <ibus.h>

#include <QCoreApplication>
#include <QTimer>
#include <optional>
#include <string>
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

}  // namespace

struct IbusInputMethod::State {
    IBusBus* bus = nullptr;
    IBusFactory* factory = nullptr;
    IBusEngine* engine = nullptr;
    bool registered = false;
    int engines = 0;
    // The commit under way: one at a time.
    struct Pending {
        std::string text;
        Done done;
        std::string previousEngine;
        bool switched = false;
        bool focused = false;
        bool secure = false;
        int generation = 0;
    };
    std::optional<Pending> pending;
    int generation = 0;

    ~State() {
        if (engine) {
            g_signal_handlers_disconnect_by_data(engine, this);
            g_object_unref(engine);
        }
        if (factory) g_object_unref(factory);
        if (bus) {
            g_signal_handlers_disconnect_by_data(bus, this);
            g_object_unref(bus);
        }
    }

    // Ends the commit under way; the user's own engine comes back whatever happened to ours.
    Done end() {
        if (!pending) return {};
        auto done = std::move(pending->done);
        const std::string previous = pending->previousEngine;
        const bool switched = pending->switched;
        pending.reset();
        if (switched && !previous.empty() && bus && ibus_bus_is_connected(bus)) {
            ibus_bus_set_global_engine_async(bus, previous.c_str(), -1, nullptr, nullptr, nullptr);
        }
        return done;
    }

    void finish(Outcome outcome) {
        if (auto done = end()) later(0, [done = std::move(done), outcome] { done(outcome); });
    }

    // Our engine has the focused context: commit unless the field is secret.
    void commitIfReady() {
        if (!pending || !pending->switched || !pending->focused) return;
        if (pending->secure) {
            finish(Outcome::secureField);
            return;
        }
        IBusText* text = ibus_text_new_from_string(pending->text.c_str());
        ibus_engine_commit_text(engine, text);  // takes the floating reference
        const int current = pending->generation;
        later(restorePauseMs, [this, current] {
            if (pending && pending->generation == current) finish(Outcome::committed);
        });
    }

    static IBusEngine* createEngine(IBusFactory*, const gchar* name, gpointer data) {
        auto* state = static_cast<State*>(data);
        if (g_strcmp0(name, engineName) != 0) return nullptr;
        // The daemon asks for a new engine at each switch to it, on a path of its own.
        if (state->engine) {
            g_signal_handlers_disconnect_by_data(state->engine, state);
            g_object_unref(state->engine);
        }
        const std::string path = std::string(enginePath) + std::to_string(++state->engines);
        state->engine =
            ibus_engine_new(engineName, path.c_str(), ibus_bus_get_connection(state->bus));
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

    void switchEngines() {
        ibus_bus_get_global_engine_async(
            bus, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* state = static_cast<State*>(data);
                IBusEngineDesc* current =
                    ibus_bus_get_global_engine_async_finish(IBUS_BUS(source), result, nullptr);
                if (current) {
                    if (state->pending) {
                        state->pending->previousEngine = ibus_engine_desc_get_name(current);
                    }
                    g_object_unref(current);
                }
                if (!state->pending) return;
                ibus_bus_set_global_engine_async(
                    state->bus, engineName, -1, nullptr,
                    [](GObject* source2, GAsyncResult* set, gpointer inner) {
                        auto* s = static_cast<State*>(inner);
                        const bool ok = ibus_bus_set_global_engine_async_finish(IBUS_BUS(source2),
                                                                                set, nullptr);
                        if (!s->pending) return;
                        if (!ok) {
                            s->finish(Outcome::unavailable);
                            return;
                        }
                        s->pending->switched = true;
                        s->commitIfReady();
                    },
                    state);
            },
            this);
    }

    void registerEngine() {
        if (registered) {
            switchEngines();
            return;
        }
        factory = ibus_factory_new(ibus_bus_get_connection(bus));
        g_object_ref_sink(factory);
        g_signal_connect(factory, "create-engine", G_CALLBACK(&State::createEngine), this);
        IBusComponent* component =
            ibus_component_new("org.plim.Dictation", "Dictation", "1", "", "", "", "", "");
        ibus_component_add_engine(component, ibus_engine_desc_new(engineName, "Dictation", "", "",
                                                                  "", "", "", "default"));
        ibus_bus_register_component_async(
            bus, component, -1, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* state = static_cast<State*>(data);
                state->registered =
                    ibus_bus_register_component_async_finish(IBUS_BUS(source), result, nullptr);
                if (!state->pending) return;
                if (!state->registered) {
                    state->finish(Outcome::unavailable);
                    return;
                }
                state->switchEngines();
            },
            this);
        g_object_unref(component);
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
        State::Pending{text, std::move(done), {}, false, false, false, ++state.generation};
    const int current = state.generation;
    std::weak_ptr<State> weak = state_;
    later(answerLimitMs, [weak, current] {
        auto s = weak.lock();
        if (s && s->pending && s->pending->generation == current) {
            s->finish(Outcome::unavailable);
        }
    });
    if (!state.bus) {
        ibus_init();
        // No daemon has written its address for this session: nothing to wait for.
        if (!ibus_get_address()) {
            state.finish(Outcome::unavailable);
            return;
        }
        state.bus = ibus_bus_new_async();
        g_object_ref_sink(state.bus);
        g_signal_connect(state.bus, "connected", G_CALLBACK(+[](IBusBus*, gpointer data) {
                             auto* s = static_cast<State*>(data);
                             if (s->pending) s->registerEngine();
                         }),
                         &state);
        return;
    }
    if (!ibus_bus_is_connected(state.bus)) return;  // the limit answers
    state.registerEngine();
}

}  // namespace plim::linux_desktop
