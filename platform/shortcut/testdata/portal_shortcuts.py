'''A stand-in for the desktop portal's GlobalShortcuts service, for tests.

Parameters: "session" (uint, the CreateSession response code, default 0),
"handle" (bool, default true: false answers CreateSession without a session
handle), "bind" ("accept", "refuse", "cancel", "omit" or "hold": grant the
shortcut, answer response code 2 or 1 (the user refused or cancelled the
dialog), answer success without listing it, as when the user unticked it, or
never answer, as a dialog the user leaves open) and
"registry" ("optional",
"required" or "absent": the host registry as a portal before 1.21 and
after it, where CreateSession fails for a caller without an app id, or none
at all). The test drives keys through org.tidewell.test.Portal: Press(id),
Release(id), CloseSession(), Remove(), SetBind(how) (the "bind" parameter
from then on), Crash() (the portal ends at once, as one that crashed);
Calls() lists the portal methods called, in order, with Register's app id,
and Held() counts the BindShortcuts left unanswered.
'''
import os

import dbus
import dbus.exceptions
from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
TEST_IFACE = 'org.tidewell.test.Portal'
REGISTRY_IFACE = 'org.freedesktop.host.portal.Registry'
SYSTEM_BUS = False

STATE = {'session': 0, 'handle': True, 'bind': 'accept', 'registry': 'optional', 'sessions': [], 'bound': [],
         'calls': [], 'apps': {}, 'held': 0}


def load(mock, parameters):
    STATE['session'] = int(parameters.get('session', 0))
    STATE['handle'] = bool(parameters.get('handle', True))
    STATE['bind'] = str(parameters.get('bind', 'accept'))
    STATE['registry'] = str(parameters.get('registry', 'optional'))
    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})


def request_path(sender, token):
    return '%s/request/%s/%s' % (MAIN_OBJ, sender[1:].replace('.', '_'), token)


def respond(mock, path, code, results):
    mock.EmitSignalDetailed('org.freedesktop.portal.Request', 'Response', 'ua{sv}',
                            [dbus.UInt32(code), results], {'path': path})


@dbus.service.method(REGISTRY_IFACE, in_signature='sa{sv}', out_signature='', sender_keyword='sender')
def Register(self, app_id, options, sender=None):
    if STATE['registry'] == 'absent':
        raise dbus.exceptions.DBusException('No such interface', name='org.freedesktop.DBus.Error.UnknownMethod')
    STATE['calls'].append('Register ' + str(app_id))
    STATE['apps'][str(sender)] = str(app_id)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    STATE['calls'].append('CreateSession')
    if STATE['registry'] == 'required' and str(sender) not in STATE['apps']:
        raise dbus.exceptions.DBusException('An app id is required',
                                            name='org.freedesktop.portal.Error.NotAllowed')
    path = request_path(sender, options['handle_token'])
    session = '%s/session/%s/%s' % (MAIN_OBJ, sender[1:].replace('.', '_'), options['session_handle_token'])
    if STATE['session'] == 0:
        self.AddObject(session, 'org.freedesktop.portal.Session', {}, [('Close', '', '', '')])
        STATE['sessions'].append(session)
    results = {'session_handle': dbus.String(session)} if STATE['handle'] else {}
    respond(self, path, STATE['session'], dbus.Dictionary(results, signature='sv'))
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
    path = request_path(sender, options['handle_token'])
    if STATE['bind'] == 'hold':
        STATE['held'] += 1
    elif STATE['bind'] in ('refuse', 'cancel'):
        respond(self, path, 2 if STATE['bind'] == 'refuse' else 1, {})
    else:
        granted = []
        for (sid, props) in shortcuts:
            STATE['bound'].append((str(session), str(sid), str(props.get('preferred_trigger', ''))))
            granted.append((sid, {'description': props.get('description', ''),
                                  'trigger_description': props.get('preferred_trigger', '')}))
        if STATE['bind'] == 'omit':
            granted = []
        respond(self, path, 0, {'shortcuts': dbus.Array(granted, signature='(sa{sv})')})
    return dbus.ObjectPath(path)


def key_signal(self, member, sid):
    for (session, each, _) in STATE['bound']:
        if each == sid:
            self.EmitSignal(MAIN_IFACE, member, 'osta{sv}',
                            [dbus.ObjectPath(session), sid, dbus.UInt64(0), dbus.Dictionary({}, signature='sv')])


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='')
def Press(self, sid):
    key_signal(self, 'Activated', sid)


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='')
def Release(self, sid):
    key_signal(self, 'Deactivated', sid)


@dbus.service.method(TEST_IFACE, in_signature='s', out_signature='')
def SetBind(self, how):
    STATE['bind'] = str(how)


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='as')
def Calls(self):
    return STATE['calls']


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='u')
def Held(self):
    return STATE['held']


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='')
def Crash(self):
    os._exit(1)


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='a(sss)')
def Bound(self):
    return STATE['bound']


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='')
def CloseSession(self):
    for (session, _, _) in STATE['bound']:
        self.EmitSignalDetailed('org.freedesktop.portal.Session', 'Closed', 'a{sv}',
                                [dbus.Dictionary({}, signature='sv')], {'path': session})
    STATE['bound'] = []


@dbus.service.method(TEST_IFACE, in_signature='', out_signature='')
def Remove(self):
    for (session, _, _) in STATE['bound']:
        self.EmitSignal(MAIN_IFACE, 'ShortcutsChanged', 'oa(sa{sv})',
                        [dbus.ObjectPath(session), dbus.Array([], signature='(sa{sv})')])
    STATE['bound'] = []
