/*
 * Shows GTK's native file choosers and message boxes without blocking, and answers each one
 * through a callback from the dialog's response signal. The open and save choosers share
 * add_filters and set_start. add_filters gives every filter a case-insensitive glob pattern and,
 * for real extensions, a custom check on the raw file name. set_start picks the starting folder or
 * file. Each dialog's callback travels in a heap state, which the response handler takes back,
 * calls and frees.
 */
#include "platform/gtk/gtk_dialogs.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin::platform::gtk {

namespace {

// The extensions of one filter, as the page named them.
struct ExtensionList {
  // The extensions are stored without the leading dot, as the page wrote them. The filter owns
  // this list through its custom data, and the destroy notify in add_filters deletes it.
  std::vector<std::string> extensions;
};

// Whether a file's own name, as bytes, ends in one of the extensions, in any
// case: GTK's patterns see only the name as shown, which for a name that is
// not UTF-8 ("caf\xE9.one") is "caf\uFFFD.one (invalid encoding)".
gboolean name_has_extension(const GtkFileFilterInfo* info, gpointer data) {
  if (!info->filename) return FALSE;
  const std::string_view path = info->filename;
  // A name with no '/' makes find_last_of return npos, which wraps to 0 after the +1, so the whole
  // text is the base. For example, "/a/b.TXT" gives the base "b.TXT" and the extension "TXT".
  const std::string_view base = path.substr(path.find_last_of('/') + 1);
  const std::size_t dot = base.find_last_of('.');
  // ".one" alone is a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) return FALSE;
  const std::string_view extension = base.substr(dot + 1);
  for (const auto& wanted : static_cast<const ExtensionList*>(data)->extensions) {
    // The lengths must match first, so "txt" matches "TXT" but not "txts". The comparison ignores
    // ASCII case only.
    if (wanted.size() == extension.size() &&
        g_ascii_strncasecmp(wanted.data(), extension.data(), wanted.size()) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    auto extensions = std::make_unique<ExtensionList>();
    for (const auto& extension : filter.extensions) {
      // "*" becomes a match-all pattern and stays out of the extension list. A filter whose only
      // entry is "*" therefore gets no custom check.
      if (extension == "*") {
        gtk_file_filter_add_pattern(gtk_filter, "*");
        continue;
      }
      // Patterns serve where the name is not at hand (a remote folder, a
      // desktop portal); extensions match whatever their case on disk.
      std::string pattern = "*.";
      for (char c : extension) {
        const char lower = static_cast<char>(g_ascii_tolower(c));
        const char upper = static_cast<char>(g_ascii_toupper(c));
        // Characters with no case, such as digits, go in as they are. So "Mp3" becomes
        // "*.[mM][pP]3".
        if (lower == upper) {
          pattern += c;
        } else {
          pattern += std::string("[") + lower + upper + "]";
        }
      }
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
      extensions->extensions.push_back(extension);
    }
    if (!extensions->extensions.empty()) {
      // release hands the list to GTK, which frees it through the destroy notify when the filter
      // goes away.
      gtk_file_filter_add_custom(
          gtk_filter, GTK_FILE_FILTER_FILENAME, name_has_extension, extensions.release(),
          +[](gpointer data) { delete static_cast<ExtensionList*>(data); });
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

// Where a chooser opens: the given folder, or the given file's folder (with
// the file selected or named), else the home folder. Never nowhere: GTK then
// starts on "Recent", which is no folder, so a path typed there cannot be
// confirmed with Return and keyboard users are stuck.
void set_start(GtkFileChooser* chooser, const std::optional<std::string>& path, bool is_save,
               bool is_folder) {
  if (path && !path->empty()) {
    // An existing folder is opened directly, whatever the dialog's kind.
    if (g_file_test(path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path->c_str());
      return;
    }
    gchar* base = g_path_get_basename(path->c_str());
    gchar* dir = g_path_get_dirname(path->c_str());
    const bool in_folder = g_file_test(dir, G_FILE_TEST_IS_DIR);
    // Only an open-files chooser preselects an existing file. Otherwise the chooser opens the
    // file's folder, or the home folder when that folder does not exist.
    if (in_folder && !is_save && !is_folder && g_file_test(path->c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_filename(chooser, path->c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, in_folder ? dir : g_get_home_dir());
    }
    // A save chooser proposes the base name even when the path does not exist. For
    // "/tmp/new/report.txt" with no "/tmp/new", it starts in home with the name "report.txt".
    if (is_save) gtk_file_chooser_set_current_name(chooser, base);
    g_free(base);
    g_free(dir);
    return;
  }
  gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
}

// The state pairs the chooser with its callback so the response handler can call one and unref the
// other.
template <class Done>
struct ChooserState {
  GtkFileChooserNative* chooser;
  Done done;
};

// A null parent leaves the dialog with no transient parent window.
GtkWindow* parent_window(void* parent) { return parent ? GTK_WINDOW(parent) : nullptr; }

}  // namespace

void GtkDialogs::open(const OpenDialogOptions& options, void* parent,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options.title ? options.title->c_str()
                                    : (options.directory ? "Choose a folder" : "Choose a file");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(title, parent_window(parent), action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(file_chooser, options.multiple);
  // Folder choosers get no filters, since filters only select files.
  if (!options.directory) add_filters(file_chooser, options.filters);
  set_start(file_chooser, options.default_path, false, options.directory);

  using State = ChooserState<std::function<void(std::optional<std::vector<std::string>>)>>;
  auto* state = new State{chooser, std::move(done)};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<State> state(static_cast<State*>(data));
                     std::optional<std::vector<std::string>> paths;
                     // Any response other than accept gives nullopt. An accept that yields no
                     // names gives an empty vector.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       paths.emplace();
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       for (GSList* it = files; it; it = it->next) {
                         paths->emplace_back(static_cast<char*>(it->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     state->done(std::move(paths));
                     g_object_unref(state->chooser);
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogs::save(const SaveDialogOptions& options, void* parent,
                      std::function<void(std::optional<std::string>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : "Save", parent_window(parent),
      GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
  add_filters(file_chooser, options.filters);
  set_start(file_chooser, options.default_path, true, false);

  using State = ChooserState<std::function<void(std::optional<std::string>)>>;
  auto* state = new State{chooser, std::move(done)};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<State> state(static_cast<State*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // A null filename leaves the answer as nullopt, even on accept.
                       if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                         path = name;
                         g_free(name);
                       }
                     }
                     state->done(std::move(path));
                     g_object_unref(state->chooser);
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogs::message(const MessageDialogOptions& options, void* parent,
                         std::function<void(std::string)> done) {
  // Any kind other than "warning" or "error" gives an information box.
  const GtkMessageType type = options.kind == "warning" ? GTK_MESSAGE_WARNING
                              : options.kind == "error" ? GTK_MESSAGE_ERROR
                                                        : GTK_MESSAGE_INFO;
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(parent), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
  // Response ids are the buttons' positions; closing the box answers with the
  // last button (No, Cancel), or the only one.
  for (std::size_t i = 0; i < options.buttons.size(); ++i) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.buttons[i].c_str(), static_cast<gint>(i));
  }
  // Response 0, the first button, is the default when Return is pressed.
  if (!options.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

  struct State {
    std::vector<std::string> buttons;
    std::function<void(std::string)> done;
  };
  // The labels are copied into the state so the handler can map a response id back to its text
  // without relying on options.
  auto* state = new State{options.buttons, std::move(done)};
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        std::unique_ptr<State> state(static_cast<State*>(data));
        std::string answer;
        // With buttons {"Yes","No"}, response 1 gives "No". Closing the box gives a negative id,
        // which falls back to the last button, "No". With no buttons the answer is "".
        if (response >= 0 && static_cast<std::size_t>(response) < state->buttons.size()) {
          answer = state->buttons[static_cast<std::size_t>(response)];
        } else if (!state->buttons.empty()) {
          answer = state->buttons.back();
        }
        // The box is destroyed before done runs.
        gtk_widget_destroy(GTK_WIDGET(self));
        state->done(std::move(answer));
      }),
      state);
  gtk_widget_show_all(dialog);
}

}  // namespace vellorin::platform::gtk
