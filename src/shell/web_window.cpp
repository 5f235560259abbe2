/*
 * Wraps one GTK toplevel and the WebKit view inside it. The constructor applies the configuration,
 * and later calls show, move, size, focus and script the window, while screen signals refit it to
 * the work area and refresh its shape. The "destroy" signal sets destroyed_, which the methods
 * that change the window check first, because GTK can destroy the widget while this object still
 * refers to it. GTK works in logical pixels: the monitor, size and position values reported from
 * here are multiplied by the scale factor, set_position() divides by it, and set_size() takes
 * logical pixels as they are.
 */
#include "shell/web_window.hpp"

#include "shell/platform/x11_focus.hpp"
#include "shell/window_fit.hpp"

namespace murlowen::shell {
namespace {

// Converts GDK's logical geometry to scaled pixels. A monitor at x 1920, 1920 wide with scale 2,
// gives x 3840 and width 3840. A null monitor gives no value, so callers can pass on a failed
// lookup.
std::optional<MonitorInfo> describe(GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  MonitorInfo info;
  info.scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  info.x = area.x * info.scale;
  info.y = area.y * info.scale;
  info.width = area.width * info.scale;
  info.height = area.height * info.scale;
  return info;
}

// The work area of the monitor a new window is likely to open on.
std::optional<Rect> first_work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor; the first one stands in for it.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return Rect{area.x, area.y, area.width, area.height};
}

}  // namespace

// Position and size are already scaled; dividing them by scaleFactor gives logical pixels again.
util::OrderedJson MonitorInfo::to_json() const {
  util::OrderedJson out;
  out["position"] = {{"x", x}, {"y", y}};
  out["size"] = {{"width", width}, {"height", height}};
  out["scaleFactor"] = scale;
  return out;
}

// The order of steps matters: the signals are connected and the visual is chosen before the window
// is shown or realised at the end, since the first map must reach keep_on_work_area() and a visual
// cannot be changed on a realised window.
WebWindow::WebWindow(const WindowConfig& config, WebKitWebView* view)
    : label_(config.label),
      resizable_(config.resizable),
      always_on_top_(config.always_on_top),
      transparent_(config.transparent) {
  window_ = platform::glib::sink(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  view_ = platform::glib::sink(view);
  // The id is kept so that the destructor can disconnect this handler before it destroys the
  // window itself.
  destroy_handler_ =
      g_signal_connect(window_.get(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<WebWindow*>(data)->destroyed_ = true;
                       }),
                       this);
  gtk_window_set_title(window_.get(), config.title.c_str());
  gtk_window_set_role(window_.get(), config.label.c_str());
  int width = config.width;
  int height = config.height;
  if (config.resizable) {
    // The configured size where the screen holds it; the frame is known once mapped.
    if (const auto area = first_work_area(window_.get())) {
      // Only the fitted size is used. The rectangle starts at the work area's corner with an empty
      // frame, and its position is dropped.
      const Rect fitted = fit_inside({area->x, area->y, width, height}, {}, *area);
      width = fitted.width;
      height = fitted.height;
    }
    // Runs at each mapping, when the frame can be measured. Returning FALSE lets other handlers
    // see the event too.
    g_signal_connect(window_.get(), "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<WebWindow*>(data)->keep_on_work_area();
                       return FALSE;
                     }),
                     this);
    // The screen outlives this window, so the id is kept for the destructor; a handler left
    // connected would be called with a deleted object.
    monitors_handler_ =
        g_signal_connect(gtk_widget_get_screen(GTK_WIDGET(window_.get())), "monitors-changed",
                         G_CALLBACK(+[](GdkScreen*, gpointer data) {
                           static_cast<WebWindow*>(data)->keep_on_work_area();
                         }),
                         this);
  }
  gtk_window_set_default_size(window_.get(), width, height);
  gtk_window_set_resizable(window_.get(), config.resizable);
  // GTK sizes a non-resizable window by its size request and ignores the default size, so the
  // configured size is set as a request.
  if (!config.resizable)
    gtk_widget_set_size_request(GTK_WIDGET(window_.get()), config.width, config.height);
  gtk_window_set_decorated(window_.get(), config.decorations);
  gtk_window_set_keep_above(window_.get(), config.always_on_top);
  gtk_window_set_skip_taskbar_hint(window_.get(), config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_.get(), config.skip_taskbar);
  gtk_window_set_focus_on_map(window_.get(), config.focused);
  if (config.transparent) {
    // A transparent page needs an RGBA visual under it; without a compositor the X server shows
    // the transparent pixels black, so there the window is cut to what the page draws opaquely.
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_.get()));
    // Compositing can start or stop while the program runs, and each change decides anew whether
    // the window needs a cut shape.
    composited_handler_ =
        g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen*, gpointer data) {
                           static_cast<WebWindow*>(data)->apply_opaque_shape();
                         }),
                         this);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual != nullptr) {
      gtk_widget_set_visual(GTK_WIDGET(window_.get()), visual);
    }
    // Stops GTK from painting the theme's background under the page; the view's own background is
    // cleared for the same reason.
    gtk_widget_set_app_paintable(GTK_WIDGET(window_.get()), TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_.get(), &clear);
  }
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_.get()));
  gtk_widget_show(GTK_WIDGET(view_.get()));
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window_.get()));
    if (config.focused) gtk_window_present(window_.get());
  } else {
    // Creates the GDK window without mapping it, so that current_monitor() has one to ask about
    // while the window is still hidden.
    gtk_widget_realize(GTK_WIDGET(window_.get()));
  }
}

// The screen's handlers go first because they carry `this` and the screen lives on. The "destroy"
// handler goes before gtk_widget_destroy(), so the signal does not call back into an object being
// taken down. A window that GTK has already destroyed is not destroyed again.
WebWindow::~WebWindow() {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_.get()));
  for (gulong handler : {monitors_handler_, composited_handler_}) {
    if (handler != 0) g_signal_handler_disconnect(screen, handler);
  }
  g_signal_handler_disconnect(window_.get(), destroy_handler_);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_.get()));
  view_.reset();
  window_.reset();
}

// Moves or shrinks the window so that it fits, frame included, in the work area of the monitor it
// is on. Unmapped, maximised and fullscreen windows are left alone, and so is one that already
// fits, so repeated signals cause no needless moves.
void WebWindow::keep_on_work_area() {
  if (destroyed_ || !gtk_widget_get_mapped(GTK_WIDGET(window_.get()))) return;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (gdk_window == nullptr) return;
  const GdkWindowState state = gdk_window_get_state(gdk_window);
  if ((state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0) return;
  GdkMonitor* monitor =
      gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle outer{};
  gdk_window_get_frame_extents(gdk_window, &outer);
  Rect content;
  gdk_window_get_origin(gdk_window, &content.x, &content.y);
  content.width = gdk_window_get_width(gdk_window);
  content.height = gdk_window_get_height(gdk_window);
  // The extents are left, right, top and bottom. An outer rectangle at 100,100 of 820x640 around
  // content at 110,130 of 800x600 gives 10, 10, 30 and 10.
  const FrameExtents frame{content.x - outer.x, outer.x + outer.width - content.x - content.width,
                           content.y - outer.y,
                           outer.y + outer.height - content.y - content.height};
  const Rect fitted = fit_inside(content, frame, {area.x, area.y, area.width, area.height});
  if (fitted == content) return;
  if (fitted.width != content.width || fitted.height != content.height) {
    gtk_window_resize(window_.get(), fitted.width, fitted.height);
  }
  // The position of a window with the default gravity is its frame's top left corner.
  gtk_window_move(window_.get(), fitted.x - frame.left, fitted.y - frame.top);
}

// Remembers the shape even while a compositor makes it unnecessary, so that apply_opaque_shape()
// can use it if compositing stops. No shape means the window is not cut. The ground's alpha is
// forced to 1, because a see-through ground would show black without a compositor.
void WebWindow::set_opaque_shape(std::optional<RoundedRect> shape, GdkRGBA ground) {
  opaque_shape_ = shape;
  ground_ = ground;
  ground_.alpha = 1;
  apply_opaque_shape();
}

// Reached from both set_opaque_shape() and the compositing signal, so it sets the shape and the
// background together in either case and can be run again at any time.
void WebWindow::apply_opaque_shape() {
  if (destroyed_ || !transparent_) return;
  GtkWidget* widget = GTK_WIDGET(window_.get());
  const GdkRGBA clear{0, 0, 0, 0};
  if (!opaque_shape_ || gdk_screen_is_composited(gtk_widget_get_screen(widget))) {
    // A null region removes a shape set earlier.
    gtk_widget_shape_combine_region(widget, nullptr);
    webkit_web_view_set_background_color(view_.get(), &clear);
    return;
  }
  cairo_region_t* region = cairo_region_create();
  // The rounded rectangle arrives as plain rectangles, whose union forms the window's outline.
  for (const Rect& row : rounded_rect_rows(*opaque_shape_)) {
    const cairo_rectangle_int_t r{row.x, row.y, row.width, row.height};
    cairo_region_union_rectangle(region, &r);
  }
  gtk_widget_shape_combine_region(widget, region);
  // GTK keeps its own copy of the region, so this one is freed here.
  cairo_region_destroy(region);
  // What the page fades over inside the shape: its card's ground rather than black.
  webkit_web_view_set_background_color(view_.get(), &ground_);
}

void WebWindow::show() {
  if (!destroyed_) gtk_widget_show(GTK_WIDGET(window_.get()));
}

void WebWindow::hide() {
  if (!destroyed_) gtk_widget_hide(GTK_WIDGET(window_.get()));
}

// Zero for `event_time` means that no user action is known; the X server's current time is used
// then, and a plain present if that is zero as well.
void WebWindow::focus(std::uint32_t event_time) {
  if (destroyed_) return;
  // Window managers refuse focus requests older than the user's last action elsewhere, so the
  // request carries the time of the action behind it.
  const std::uint32_t time =
      event_time != 0 ? event_time : platform::x11_server_time(window_.get());
  if (time != 0) {
    gtk_window_present_with_time(window_.get(), time);
  } else {
    gtk_window_present(window_.get());
  }
}

bool WebWindow::is_visible() const {
  return !destroyed_ && gtk_widget_get_visible(GTK_WIDGET(window_.get()));
}

// A hidden window is never focused. The X server's answer wins when there is one; otherwise GTK's
// idea of the active window decides.
bool WebWindow::is_focused() const {
  if (destroyed_ || !gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return false;
  if (auto focused = platform::x11_has_input_focus(window_.get())) return *focused;
  return gtk_window_is_active(window_.get());
}

void WebWindow::set_size(int width, int height) {
  if (destroyed_) return;
  // The size request is also the minimum size, so it has to change before the resize or the window
  // could not shrink.
  if (!resizable_) gtk_widget_set_size_request(GTK_WIDGET(window_.get()), width, height);
  gtk_window_resize(window_.get(), width, height);
}

// Takes scaled pixels, the unit outer_position() reports. With scale 2, x 3001 becomes 1500
// because the division drops the remainder, and reads back as 3000.
void WebWindow::set_position(int x, int y) {
  if (destroyed_) return;
  const int scale = scale_factor();
  gtk_window_move(window_.get(), x / scale, y / scale);
}

void WebWindow::set_always_on_top(bool value) {
  if (destroyed_) return;
  // Records the last value asked for; the window manager may still ignore the hint.
  always_on_top_ = value;
  gtk_window_set_keep_above(window_.get(), value);
}

// At least 1, so that set_position() can divide by it.
int WebWindow::scale_factor() const {
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_.get())));
}

// No value once the window is destroyed or while it has no GDK window.
std::optional<MonitorInfo> WebWindow::current_monitor() const {
  if (destroyed_) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_.get()));
  if (gdk_window == nullptr) return std::nullopt;
  return describe(
      gdk_display_get_monitor_at_window(gdk_window_get_display(gdk_window), gdk_window));
}

std::optional<MonitorInfo> WebWindow::primary_monitor() const {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without RandR primary information (Xvfb) have one first monitor instead.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return describe(monitor);
}

// Measures the view rather than the window, so the window's decorations are not counted.
util::OrderedJson WebWindow::inner_size() const {
  const int scale = scale_factor();
  GtkAllocation a{};
  gtk_widget_get_allocation(GTK_WIDGET(view_.get()), &a);
  return {{"width", a.width * scale}, {"height", a.height * scale}};
}

// A destroyed window reports 0,0.
util::OrderedJson WebWindow::outer_position() const {
  const int scale = scale_factor();
  int x = 0, y = 0;
  if (!destroyed_) gtk_window_get_position(window_.get(), &x, &y);
  return {{"x", x * scale}, {"y", y * scale}};
}

std::string WebWindow::title() const {
  const char* t = gtk_window_get_title(window_.get());
  return t != nullptr ? t : "";
}

bool WebWindow::is_decorated() const {
  return gtk_window_get_decorated(window_.get());
}

bool WebWindow::is_resizable() const {
  return gtk_window_get_resizable(window_.get());
}

// Runs without a callback, so the script's result and any error it throws are dropped. The length
// is passed explicitly, so the script is not read up to a terminator.
void WebWindow::evaluate(const std::string& script) {
  if (destroyed_) return;
  webkit_web_view_evaluate_javascript(view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Replaces whatever the window shows with a text label. The window holds a single child, so the
// old one must be removed before the label is added; a second call replaces the first message in
// the same way.
void WebWindow::show_message(const std::string& text) {
  if (destroyed_) return;
  GtkContainer* frame = GTK_CONTAINER(window_.get());
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(frame)); child != nullptr) {
    gtk_container_remove(frame, child);  // the view lives on in view_
  }
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  // Lets the user select and copy the message.
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_container_add(frame, label);
  gtk_widget_show(label);
}

// Returns the text set by show_message(), or an empty string while the window holds the view or
// nothing.
std::string WebWindow::message() const {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_.get()));
  if (child == nullptr || !GTK_IS_LABEL(child)) return "";
  return gtk_label_get_text(GTK_LABEL(child));
}

}  // namespace murlowen::shell
