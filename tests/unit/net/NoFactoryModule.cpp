// A module that loads but exports no transport factory.

extern "C" int tunewisp_no_factory_here() {
  return 0;
}
