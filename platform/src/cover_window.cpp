#include "velvary/platform/cover_window.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include <SDL.h>
#include <SDL_ttf.h>
#include <fmt/format.h>

extern "C" const std::uint8_t velvary_cover_font_start[];
extern "C" const std::uint8_t velvary_cover_font_end[];

namespace velvary::platform {

namespace {

struct FontClose {
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
struct WindowDestroy {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
};
struct RendererDestroy {
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
};
struct TextureDestroy {
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};
using Font = std::unique_ptr<TTF_Font, FontClose>;
using Surface = std::unique_ptr<SDL_Surface, SurfaceFree>;

// TTF_Init and TTF_Quit as a pair.
struct TtfSession {
    bool ok = TTF_Init() == 0;
    ~TtfSession() {
        if (ok) TTF_Quit();
    }
};

// A font whose line (ascent plus descent) is `height` pixels, as a GDI font
// of that height is.
std::expected<Font, std::string> open_font(int height) {
    const auto bytes = cover_font();
    height = std::max(height, 1);
    Font font(TTF_OpenFontRW(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())), 1, height));
    if (!font) return std::unexpected(fmt::format("cannot open the cover font: {}", TTF_GetError()));
    const int line = TTF_FontHeight(font.get());
    if (line > 0 && line != height) TTF_SetFontSize(font.get(), std::max(1, height * height / line));
    return font;
}

std::expected<Surface, std::string> text_surface(TTF_Font* font, std::string_view title) {
    const std::string text(title.empty() ? std::string_view(" ") : title);
    const SDL_Color colour{cover_text_colour.r, cover_text_colour.g, cover_text_colour.b, 255};
    Surface surface(TTF_RenderUTF8_Blended(font, text.c_str(), colour));
    if (!surface) return std::unexpected(fmt::format("cannot draw the cover text: {}", TTF_GetError()));
    return surface;
}

}  // namespace

bool CoverWatch::should_close(std::chrono::steady_clock::time_point now) const {
    if (!marker) return true;
    std::error_code ec;
    (void)std::filesystem::status(*marker, ec);
    if (ec) return true;
    return now - start > cover_limit;
}

std::span<const std::uint8_t> cover_font() {
    return {velvary_cover_font_start, static_cast<std::size_t>(velvary_cover_font_end - velvary_cover_font_start)};
}

std::expected<TextImage, std::string> render_cover_text(std::string_view title, int font_height) {
    TtfSession ttf;
    if (!ttf.ok) return std::unexpected(fmt::format("cannot start the font engine: {}", TTF_GetError()));
    auto font = open_font(font_height);
    if (!font) return std::unexpected(font.error());
    auto surface = text_surface(font->get(), title);
    if (!surface) return std::unexpected(surface.error());
    Surface argb(SDL_ConvertSurfaceFormat(surface->get(), SDL_PIXELFORMAT_ARGB8888, 0));
    if (!argb) return std::unexpected(fmt::format("cannot read the cover text: {}", SDL_GetError()));
    TextImage image;
    image.width = argb->w;
    image.height = argb->h;
    image.coverage.resize(static_cast<std::size_t>(argb->w) * argb->h);
    SDL_LockSurface(argb.get());
    for (int y = 0; y < argb->h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(argb->pixels) +
                                                                 static_cast<std::size_t>(y) * argb->pitch);
        for (int x = 0; x < argb->w; ++x) {
            image.coverage[static_cast<std::size_t>(y) * argb->w + x] = static_cast<std::uint8_t>(row[x] >> 24);
        }
    }
    SDL_UnlockSurface(argb.get());
    return image;
}

std::expected<void, std::string> run_cover_window(const std::optional<std::filesystem::path>& marker,
                                                  std::string_view title, const CoverClock& clock) {
    const CoverWatch watch{marker, clock.now()};
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return std::unexpected(fmt::format("no display for the cover: {}", SDL_GetError()));
    }
    struct VideoSession {
        ~VideoSession() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
    } video;
    // Only a desktop's screen: SDL's stand-in drivers draw where nobody looks,
    // and the cover would stay two minutes over nothing.
    const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (driver != "x11" && driver != "wayland" && driver != "windows") {
        return std::unexpected(fmt::format("no display for the cover (video driver \"{}\")", driver));
    }
    TtfSession ttf;
    if (!ttf.ok) return std::unexpected(fmt::format("cannot start the font engine: {}", TTF_GetError()));

    // The whole virtual screen: every display's bounds together.
    SDL_Rect screen{0, 0, 0, 0};
    SDL_Rect primary{0, 0, 0, 0};
    const int displays = SDL_GetNumVideoDisplays();
    for (int i = 0; i < displays; ++i) {
        SDL_Rect bounds;
        if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
        if (i == 0) primary = bounds;
        if (screen.w == 0) {
            screen = bounds;
        } else {
            SDL_UnionRect(&screen, &bounds, &screen);
        }
    }
    if (screen.w <= 0 || screen.h <= 0) return std::unexpected(std::string("no display for the cover"));

    std::unique_ptr<SDL_Window, WindowDestroy> window(SDL_CreateWindow(
        "Velvary", screen.x, screen.y, screen.w, screen.h,
        SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_SHOWN));
    if (!window) return std::unexpected(fmt::format("cannot create the cover window: {}", SDL_GetError()));
    std::unique_ptr<SDL_Renderer, RendererDestroy> renderer(SDL_CreateRenderer(window.get(), -1, 0));
    if (!renderer) renderer.reset(SDL_CreateRenderer(window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer) return std::unexpected(fmt::format("cannot draw the cover window: {}", SDL_GetError()));

    auto font = open_font(cover_font_height(primary.h > 0 ? primary.h : screen.h));
    if (!font) return std::unexpected(font.error());
    auto surface = text_surface(font->get(), title);
    if (!surface) return std::unexpected(surface.error());
    std::unique_ptr<SDL_Texture, TextureDestroy> text(SDL_CreateTextureFromSurface(renderer.get(), surface->get()));
    const int text_w = (*surface)->w;
    const int text_h = (*surface)->h;

    SDL_RaiseWindow(window.get());
    SDL_ShowCursor(SDL_DISABLE);

    auto paint = [&] {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer.get(), &w, &h);
        SDL_SetRenderDrawColor(renderer.get(), cover_background.r, cover_background.g, cover_background.b, 255);
        SDL_RenderClear(renderer.get());
        if (text) {
            const SDL_Rect place{(w - text_w) / 2, (h - text_h) / 2, text_w, text_h};
            SDL_RenderCopy(renderer.get(), text.get(), nullptr, &place);
        }
        SDL_RenderPresent(renderer.get());
    };
    paint();

    // The timer: a look at the marker every 250 ms; events in between repaint.
    const auto tick = static_cast<Uint64>(cover_tick.count());
    Uint64 next = SDL_GetTicks64() + tick;
    for (;;) {
        const Uint64 now = SDL_GetTicks64();
        if (now >= next) {
            if (watch.should_close(clock.now())) break;
            paint();
            next += tick;
            if (next <= now) next = now + tick;
            continue;
        }
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, static_cast<int>(next - now)) != 1) continue;
        // Closed by the desktop: gone, as a closed window is.
        if (event.type == SDL_QUIT) break;
        if (event.type == SDL_WINDOWEVENT) paint();
    }
    return {};
}

}  // namespace velvary::platform
