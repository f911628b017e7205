'''The desktop portal's session monitor, as far as Velto uses it.

CreateMonitor and QueryEndResponse are logged calls; the test emits
StateChanged through the mock interface.
'''

import dbus

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.Inhibit'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddMethods(MAIN_IFACE, [
        ('CreateMonitor', 'sa{sv}', 'o',
         'ret = dbus.ObjectPath("/org/freedesktop/portal/desktop/request/1/" + args[1]["session_handle_token"])'),
        ('QueryEndResponse', 'o', '', ''),
    ])
