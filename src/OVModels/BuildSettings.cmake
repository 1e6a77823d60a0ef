# Build-time settings of the models library: values the design takes from configuration.
