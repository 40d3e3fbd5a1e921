/*
 * Assembles the application context: shell configuration, asset bundle, window icon, package data
 * and resolved permissions. build_app_context does the work, and the thread variant runs it on a
 * larger stack and turns its exceptions into an error result. An unusable icon is only logged,
 * while a capability that does not resolve stops the build.
 */
#include "platform/context/app_context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pthread.h>

#include <cstring>
#include <exception>

#include "core/log.h"

namespace velta::platform {

namespace {

constexpr std::string_view kLogTarget = "velta_mails_lib::platform::context";
// 8388608 bytes; the error text for a failed thread start names the same size.
constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

Result<WindowIcon> load_default_icon(const AssetBundle& assets) {
    auto png = assets.get("/favicon.png");
    if (!png.ok()) return std::move(png).error();
    return decode_png_icon(*png);
}

}  // namespace

// Gives tightly packed RGBA rows, four bytes a pixel, whether or not the PNG has an alpha channel.
Result<WindowIcon> decode_png_icon(std::string_view png_bytes) {
    GError* err = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &err);
    if (!loader) {
        std::string msg = err ? err->message : "no PNG loader";
        if (err) g_error_free(err);
        return AppError::parse(msg);
    }
    // Close runs only after a good write, so err receives at most one error. Closing tells the
    // loader that no data follows, which is when a truncated image can be reported.
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png_bytes.data()),
                                           png_bytes.size(), &err) &&
                   gdk_pixbuf_loader_close(loader, &err);
    if (!written) {
        std::string msg = err ? err->message : "unreadable PNG";
        if (err) g_error_free(err);
        g_object_unref(loader);
        return AppError::parse(msg);
    }
    // This pixbuf belongs to the loader and is not released here. The one from add_alpha is a new
    // object and needs its own unref.
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pb, FALSE, 0, 0, 0);
    WindowIcon icon;
    icon.width = gdk_pixbuf_get_width(rgba);
    icon.height = gdk_pixbuf_get_height(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* px = gdk_pixbuf_read_pixels(rgba);
    // The cast makes the product a size_t computation instead of an int one.
    icon.rgba.resize(static_cast<std::size_t>(icon.width) * icon.height * 4);
    // Rows are copied singly because the stride may exceed width * 4. For a width of 3, row 2 goes
    // to offset 24 and takes 12 bytes.
    for (int y = 0; y < icon.height; ++y)
        std::memcpy(icon.rgba.data() + static_cast<std::size_t>(y) * icon.width * 4, px + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(icon.width) * 4);
    g_object_unref(rgba);
    g_object_unref(loader);
    return icon;
}

AppContext build_app_context(const EmbeddedAssetTable& assets) {
    AppContext ctx;
    ctx.config = build_shell_config();
    // Held through a pointer, so the bundle keeps its address when the context is moved.
    ctx.assets = std::make_unique<AssetBundle>(assets);
    auto icon = load_default_icon(*ctx.assets);
    if (icon.ok()) {
        ctx.default_icon = std::move(icon).value();
    } else {
        log::warn(kLogTarget, "failed to load the default window icon from the application icon resource: {}",
                  icon.error().text());
    }
    ctx.package = build_package_info();
    ctx.manifests = &permission_manifests();
    // Needs ctx.manifests, set just above.
    auto grants = resolve_capability(*ctx.manifests, main_capability());
    // The capability and manifests are constants: a failure is a build fault.
    if (!grants.ok()) throw std::logic_error("capability does not resolve: " + grants.error().text());
    ctx.grants = std::move(grants).value();
    return ctx;
}

// job lives on this function's stack and is shared with the thread by pointer, so the function
// must not return before the join.
Result<AppContext> build_app_context_on_context_thread(const EmbeddedAssetTable& assets) {
    struct Job {
        const EmbeddedAssetTable* assets;
        std::optional<AppContext> ctx;
        std::string failure;
    } job{&assets, std::nullopt, {}};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            auto* j = static_cast<Job*>(arg);
            // An exception leaving a thread's start function would end the program, so its text is
            // carried back in failure.
            try {
                j->ctx = build_app_context(*j->assets);
            } catch (const std::exception& e) {
                j->failure = e.what();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    // Without a thread there is nothing to join, so this check comes first.
    if (rc != 0) return AppError::message("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    // ctx is still empty only if the build threw.
    if (!job.ctx) return AppError::message("the generated application context failed during creation: " + job.failure);
    return std::move(*job.ctx);
}

}  // namespace velta::platform
