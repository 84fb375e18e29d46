// placeholder until the settings subsystem lands
