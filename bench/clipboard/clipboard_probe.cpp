// The baseline of the live clipboard benchmark (live.sh): a bare GTK reader.
#include "platform/gtk/clipboard_probe.h"

int main(int argc, char** argv) { return tavix::platform::gtk::run_clipboard_probe(argc, argv); }
