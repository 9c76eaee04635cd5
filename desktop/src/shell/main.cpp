/*
 * Starts the desktop program. It collects the command-line arguments and gives program_main a
 * WindowStartup holding the app-context builder, the GTK dialogs, and the function that loads the
 * window libraries and then runs the GTK application.
 */
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/gtk/application.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/window_libraries/window_libraries.h"
#include "shell/program_main.h"

int main(int argc, char** argv) {
  // The program name is never looked at.
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const vellorin::shell::WindowStartup window{
      [] { return vellorin::config::build_app_context(vellorin::config::embedded_asset_table()); },
      std::make_shared<vellorin::platform::gtk::GtkDialogs>(),
      [](vellorin::platform::AppBuilder builder,
         vellorin::platform::AppContext context) -> vellorin::Result<void> {
        // Nothing before this point has touched GTK.
        TRY_VOID(vellorin::platform::gtk::load_window_libraries());
        // Reached only when the libraries have loaded; a load failure returns early through
        // TRY_VOID.
        return vellorin::platform::gtk::run_application(std::move(builder), std::move(context));
      },
  };
  return vellorin::shell::program_main(arguments, window);
}
