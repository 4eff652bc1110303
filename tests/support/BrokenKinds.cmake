# The kinds of broken CLAP and VST 3 fixtures, in the order of the sources' Kind enums;
# read by tests/support, which builds them, and tests/host, which loads them.
set(mb2_broken_clap_kinds sound null_deinit_create_fails old_version no_init init_fails
  no_get_factory null_factory no_plugin_count no_plugins null_descriptor null_id null_name
  create_fails no_process plugin_init_fails params_without_info ports_without_get)
set(mb2_broken_vst3_kinds sound no_get_factory null_factory factory_null_entry no_effect_class
  class_info_fails create_fails create_gives_null component_null_entry initialize_fails
  no_processor controller_fails no_output_bus absurd_channels)
