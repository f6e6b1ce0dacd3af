// The gamepad layer over SDL2's game controller API. SDL has one event
// queue per process, so one hub pumps it and hands every event to each open
// layer; all SDL calls happen under the hub's mutex.

#include "velvary/platform/controllers.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <SDL.h>

namespace velvary::platform {

namespace {

std::optional<PadButton> from_sdl_button(Uint8 button) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: return PadButton::a;
        case SDL_CONTROLLER_BUTTON_B: return PadButton::b;
        case SDL_CONTROLLER_BUTTON_X: return PadButton::x;
        case SDL_CONTROLLER_BUTTON_Y: return PadButton::y;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return PadButton::left_shoulder;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return PadButton::right_shoulder;
        case SDL_CONTROLLER_BUTTON_BACK: return PadButton::back;
        case SDL_CONTROLLER_BUTTON_START: return PadButton::start;
        case SDL_CONTROLLER_BUTTON_LEFTSTICK: return PadButton::left_stick;
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return PadButton::right_stick;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return PadButton::dpad_up;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return PadButton::dpad_down;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return PadButton::dpad_left;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return PadButton::dpad_right;
        default: return std::nullopt;  // guide, paddles, touchpad, misc
    }
}

constexpr std::pair<SDL_GameControllerButton, PadButton> button_table[] = {
    {SDL_CONTROLLER_BUTTON_A, PadButton::a},
    {SDL_CONTROLLER_BUTTON_B, PadButton::b},
    {SDL_CONTROLLER_BUTTON_X, PadButton::x},
    {SDL_CONTROLLER_BUTTON_Y, PadButton::y},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PadButton::left_shoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PadButton::right_shoulder},
    {SDL_CONTROLLER_BUTTON_BACK, PadButton::back},
    {SDL_CONTROLLER_BUTTON_START, PadButton::start},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, PadButton::left_stick},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PadButton::right_stick},
    {SDL_CONTROLLER_BUTTON_DPAD_UP, PadButton::dpad_up},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PadButton::dpad_down},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PadButton::dpad_left},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PadButton::dpad_right},
};

double stick(SDL_GameController* c, SDL_GameControllerAxis axis) {
    return static_cast<double>(SDL_GameControllerGetAxis(c, axis)) / 32767.0;
}

std::optional<double> trigger(SDL_GameController* c, SDL_GameControllerAxis axis) {
    if (SDL_GameControllerHasAxis(c, axis) != SDL_TRUE) {
        return std::nullopt;
    }
    return static_cast<double>(SDL_GameControllerGetAxis(c, axis)) / 32767.0;
}

class SdlHub {
public:
    // SDL's event queue is the process's: every gamepads object shares one
    // hub, which goes with the last of them (their threads are joined).
    static std::shared_ptr<SdlHub> shared() {
        static std::mutex slot_mutex;
        static std::weak_ptr<SdlHub> slot;
        std::lock_guard lock(slot_mutex);
        auto hub = slot.lock();
        if (!hub) {
            hub = std::make_shared<SdlHub>();
            slot = hub;
        }
        return hub;
    }

    // Starts SDL's controller layer for the first client.
    std::expected<void, std::string> attach(std::deque<PadEvent>* queue) {
        std::lock_guard lock(mutex_);
        if (queues_.empty()) {
            // The daemon owns the process's signals; SDL must not take them.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
            if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
                std::string text = SDL_GetError();
                SDL_Quit();
                return std::unexpected(text.empty() ? std::string("SDL could not start") : text);
            }
        }
        queues_.push_back(queue);
        return {};
    }

    void detach(std::deque<PadEvent>* queue) {
        std::lock_guard lock(mutex_);
        std::erase(queues_, queue);
        if (queues_.empty()) {
            for (auto& [id, controller] : open_) {
                SDL_GameControllerClose(controller);
            }
            open_.clear();
            SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
            SDL_Quit();
        }
    }

    // Pumps SDL and takes the first event queued for `queue`.
    std::optional<PadEvent> take(std::deque<PadEvent>* queue) {
        std::lock_guard lock(mutex_);
        pump();
        if (queue->empty()) {
            return std::nullopt;
        }
        PadEvent event = queue->front();
        queue->pop_front();
        return event;
    }

    std::vector<PadReading> connected() {
        std::lock_guard lock(mutex_);
        refresh();
        std::vector<PadReading> pads;
        int count = SDL_NumJoysticks();
        for (int index = 0; index < count; ++index) {
            SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
            auto found = open_.find(id);
            if (found == open_.end()) {
                continue;
            }
            SDL_GameController* c = found->second;
            PadReading pad;
            pad.id = static_cast<std::uint32_t>(id);
            pad.left_x = stick(c, SDL_CONTROLLER_AXIS_LEFTX);
            pad.left_y = -stick(c, SDL_CONTROLLER_AXIS_LEFTY);  // SDL reads down as positive
            pad.right_x = stick(c, SDL_CONTROLLER_AXIS_RIGHTX);
            pad.right_y = -stick(c, SDL_CONTROLLER_AXIS_RIGHTY);
            pad.left_trigger = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
            pad.right_trigger = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
            for (auto [sdl_button, button] : button_table) {
                if (SDL_GameControllerGetButton(c, sdl_button) != 0) {
                    pad.buttons |= button_bit(button);
                }
            }
            pads.push_back(pad);
        }
        return pads;
    }

    std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t weak, std::uint16_t strong,
                                            std::uint32_t ms) {
        std::lock_guard lock(mutex_);
        auto found = open_.find(static_cast<SDL_JoystickID>(id));
        if (found == open_.end()) {
            return std::unexpected(std::string("no such game controller"));
        }
        // The low-frequency motor is the strong one.
        if (SDL_GameControllerRumble(found->second, strong, weak, ms) != 0) {
            return std::unexpected(std::string(SDL_GetError()));
        }
        return {};
    }

    void stop_rumble(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        if (auto found = open_.find(static_cast<SDL_JoystickID>(id)); found != open_.end()) {
            SDL_GameControllerRumble(found->second, 0, 0, 0);
        }
    }

private:
    void broadcast(const PadEvent& event) {
        for (auto* queue : queues_) {
            queue->push_back(event);
        }
    }

    // Opens game controllers SDL knows but we have not opened, closes gone ones.
    void refresh() {
        for (auto it = open_.begin(); it != open_.end();) {
            if (SDL_GameControllerGetAttached(it->second) != SDL_TRUE) {
                SDL_GameControllerClose(it->second);
                broadcast(PadEvent{PadEventKind::removed, static_cast<std::uint32_t>(it->first), PadButton::a});
                it = open_.erase(it);
            } else {
                ++it;
            }
        }
        int count = SDL_NumJoysticks();
        for (int index = 0; index < count; ++index) {
            if (SDL_IsGameController(index) != SDL_TRUE) {
                continue;
            }
            SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
            if (id < 0 || open_.contains(id)) {
                continue;
            }
            if (SDL_GameController* c = SDL_GameControllerOpen(index)) {
                open_[id] = c;
                broadcast(PadEvent{PadEventKind::added, static_cast<std::uint32_t>(id), PadButton::a});
            }
        }
    }

    void pump() {
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
            // Device arrivals and removals are picked up by refresh() below;
            // SDL reports buttons only of controllers already open.
            switch (event.type) {
                case SDL_CONTROLLERBUTTONDOWN:
                case SDL_CONTROLLERBUTTONUP:
                    if (auto button = from_sdl_button(event.cbutton.button)) {
                        broadcast(PadEvent{event.type == SDL_CONTROLLERBUTTONDOWN ? PadEventKind::pressed
                                                                                   : PadEventKind::released,
                                           static_cast<std::uint32_t>(event.cbutton.which), *button});
                    }
                    break;
                default: break;
            }
        }
        refresh();
    }

    std::mutex mutex_;
    std::vector<std::deque<PadEvent>*> queues_;
    std::map<SDL_JoystickID, SDL_GameController*> open_;
};

class SdlGamepads final : public Gamepads {
public:
    SdlGamepads() = default;
    SdlGamepads(const SdlGamepads&) = delete;
    SdlGamepads& operator=(const SdlGamepads&) = delete;
    // Released on the thread that used it: SDL keeps per-thread data (its
    // error text) that a thread ending later would leave behind.
    ~SdlGamepads() override {
        if (attached_) {
            hub_->detach(&queue_);
        }
        SDL_TLSCleanup();
    }

    std::expected<void, std::string> attach() {
        auto attached = hub_->attach(&queue_);
        attached_ = attached.has_value();
        return attached;
    }

    std::optional<PadEvent> next_event(std::chrono::milliseconds timeout) override {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto event = hub_->take(&queue_)) {
                return event;
            }
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                return std::nullopt;
            }
            // SDL without video has no wake-up for new input; poll briskly.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                deadline - now, std::chrono::milliseconds{8}));
        }
    }

    std::vector<PadReading> connected() override { return hub_->connected(); }

    std::expected<void, std::string> rumble(std::uint32_t id, std::uint16_t weak, std::uint16_t strong,
                                            std::uint32_t duration_ms) override {
        return hub_->rumble(id, weak, strong, duration_ms);
    }

    void stop_rumble(std::uint32_t id) override { hub_->stop_rumble(id); }

private:
    std::shared_ptr<SdlHub> hub_ = SdlHub::shared();
    std::deque<PadEvent> queue_;
    bool attached_ = false;
};

}  // namespace

GamepadsResult open_sdl_gamepads() {
    auto pads = std::make_unique<SdlGamepads>();
    if (auto attached = pads->attach(); !attached) {
        return std::unexpected(attached.error());
    }
    return pads;
}

}  // namespace velvary::platform
