int kit_names_plugin;
