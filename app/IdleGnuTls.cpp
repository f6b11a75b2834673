// libcurl on Debian brings GnuTLS along, through librtmp and libldap, for protocols the window
// never lets it speak (its fetches are http and https only, over OpenSSL). GnuTLS sets itself up
// as it loads unless the program defines this symbol: its documented GNUTLS_SKIP_GLOBAL_INIT,
// written out so as not to need its headers. Whatever does use GnuTLS sets it up itself
// (libldap and librtmp call gnutls_global_init()). Left idle it holds about 0.9 MiB less from
// the start (bench/run, Startup/peak memory).
extern "C" int _gnutls_global_init_skip()
{
    return 1;
}
