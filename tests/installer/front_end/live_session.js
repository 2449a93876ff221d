// The host's live view: posts the strategy form, draws the session the
// server streams (Server-Sent Events), and shows the chances of the form's
// settings and the optimal base unit beside it. Plotly draws the chart; the
// page works without it until a session is drawn.

(function () {
    'use strict';

    var OUTCOMES = ['Won', 'Lost', 'Table Limit', 'Tied'];
    var SPIN_ROWS = 12;  // the newest settled spins listed below the chart

    var form;
    var view = null;     // the session shown: its settings, curve, bets and state
    var drawPending = false;
    var oddsAsked = 0;   // the newest odds request: older answers are dropped
    var oddsTimer = null;
    var endedAtLoad = null;  // the session that had ended when the page loaded: its form is not put back

    function $(id) {
        return document.getElementById(id);
    }

    function money(x) {
        return Number(x).toFixed(2);
    }

    function percent(p) {
        return (100 * p).toFixed(2) + '%';
    }

    function formFields() {
        return new URLSearchParams(new FormData(form));
    }

    function post(url, body) {
        return fetch(url, {method: 'POST', body: body || new URLSearchParams()}).then(function (response) {
            return response.json().catch(function () { return {}; }).then(function (answer) {
                return {status: response.status, answer: answer};
            });
        });
    }

    // -- refusals: the message, and the field it is about marked ------------------

    function unmark() {
        Array.prototype.forEach.call(document.querySelectorAll('[aria-invalid]'), function (e) {
            e.removeAttribute('aria-invalid');
        });
        Array.prototype.forEach.call(document.querySelectorAll('.form-group.invalid'), function (g) {
            g.classList.remove('invalid');
        });
        Array.prototype.forEach.call(document.querySelectorAll('.field-error'), function (e) {
            e.remove();
        });
    }

    function refuse(box, prefix, refusal) {
        unmark();
        box.textContent = prefix + refusal.message;
        var field = refusal.field && $(refusal.field);
        if (field) {
            // the field itself says what is wrong with it, in its own words
            field.setAttribute('aria-invalid', 'true');
            var group = field.closest('.form-group');
            var said = document.createElement('p');
            said.className = 'field-error';
            said.id = refusal.field + '_error';
            said.textContent = refusal.message;
            field.setAttribute('aria-describedby', said.id);
            if (group) {
                group.classList.add('invalid');
            }
            field.insertAdjacentElement('afterend', said);
        }
    }

    // -- the strategy form ---------------------------------------------------------

    function start(event) {
        event.preventDefault();
        var box = $('form_message');
        box.textContent = '';
        post('api/session?speed=' + encodeURIComponent($('speed').value), formFields()).then(function (r) {
            if (r.status === 202) {
                unmark();
            } else if (r.status === 409) {
                box.textContent = 'Refused: ' + r.answer.message;
            } else {
                refuse(box, 'Not started: ', r.answer);
            }
        }, function (error) {
            box.textContent = 'The host did not answer: ' + error;
        });
    }

    // -- the chances beside the form -------------------------------------------------

    function askOdds() {
        clearTimeout(oddsTimer);
        oddsTimer = setTimeout(function () {
            var asked = ++oddsAsked;
            var fields = formFields();
            fetch('api/odds?' + fields).then(function (response) {
                return response.json().then(function (answer) {
                    if (asked === oddsAsked) {
                        showOdds(response.status, answer);
                    }
                });
            }).catch(function () {});
            $('map_message').textContent = '';
            $('map_for').textContent = 'calculating the map of the choices ...';
            fetch('api/map?' + fields).then(function (response) {
                return response.json().then(function (answer) {
                    if (asked === oddsAsked) {
                        showMap(response.status, answer);
                    }
                });
            }).catch(function () {});
        }, 250);
    }

    function showOdds(status, answer) {
        var box = $('odds_message');
        var rows = document.querySelectorAll('#odds_table td');
        if (status !== 200) {
            Array.prototype.forEach.call(rows, function (td) { td.textContent = ''; });
            $('odds_for').textContent = 'exact, for the table limit: none for these settings';
            refuse(box, 'No odds: ', answer);
            return;
        }
        box.textContent = '';
        unmark();
        OUTCOMES.forEach(function (outcome) {
            document.querySelector('[data-outcome="' + outcome + '"] td').textContent =
                percent(answer.chances[outcome]);
        });
        $('odds_gain').textContent = money(answer.expected_gain) + ' EUR';
        $('odds_spins').textContent = answer.expected_spins.toFixed(1);
        $('odds_for').textContent = 'exact, from the rule\'s chain of ' + answer.states +
            ' playing states, for a table limit of ' + money(answer.amounts[4]) + ' EUR';
    }

    var optimal = null;    // {exact, estimate}: the base units the newest answer offers
    var optimalAsked = 0;  // the form's version the answer was asked for

    function forgetOptimal() {
        // a changed form makes the answer stale: Use it must not apply it
        optimalAsked++;
        optimal = null;
        $('optimal_result').classList.add('hidden');
        $('optimal_button').disabled = false;
    }

    function findOptimal() {
        var asked = ++optimalAsked;
        var button = $('optimal_button');
        var text = $('optimal_text');
        button.disabled = true;
        $('optimal_result').classList.remove('hidden');
        $('use_optimal').classList.add('hidden');
        $('optimal_choice').classList.add('hidden');
        $('advice_lines').innerHTML = '';
        $('optimal_applied').textContent = '';
        text.textContent = 'Please wait while calculating the optimal base unit ...';
        post('api/optimal', formFields()).then(function (r) {
            button.disabled = false;
            if (r.status !== 200) {
                text.textContent = (r.status === 409 ? 'Refused: ' : 'Not calculated: ') + r.answer.message;
                return;
            }
            var a = r.answer;
            if (optimalAsked !== asked) {
                return;  // the form changed meanwhile: this answer is of other settings
            }
            text.dataset.baseUnit = a.base_unit;
            text.textContent = 'The plug-in\'s estimate: ' + money(a.base_unit) + ' EUR, ' +
                Number(a.percentage).toFixed(2) + '% of ' + a.plays +
                ' simulated plays reach the goal (seed ' + a.seed + '; the simulator plays without a table limit). ' +
                'Exact chance ' + percent(a.exact) + '; 95% of such estimates fall within ' +
                percent(a.band[0]) + ' to ' + percent(a.band[1]) +
                (a.in_band ? ', and this one does.' : ': this one does not.');
            var list = $('advice_lines');
            list.innerHTML = '';
            a.advice.lines.forEach(function (line) {
                list.appendChild(document.createElement('li')).textContent = line.trim();
            });
            var best = a.advice.best;
            optimal = {exact: best ? best.base_unit : null, estimate: a.base_unit};
            $('pick_exact').disabled = best === null;
            $('pick_exact').checked = best !== null;
            $('pick_estimate').checked = best === null;
            $('pick_exact_text').textContent = best ? 'the exact best for this table limit, ' +
                money(best.base_unit) + ' EUR' : 'no exact best for these settings';
            $('pick_estimate_text').textContent = 'the plug-in\'s estimate, ' + money(a.base_unit) + ' EUR';
            $('optimal_choice').classList.remove('hidden');
            $('use_optimal').classList.remove('hidden');
        }, function (error) {
            button.disabled = false;
            text.textContent = 'The host did not answer: ' + error;
        });
    }

    function useOptimal() {
        if (optimal === null) {
            return;
        }
        var which = $('pick_estimate').checked ? 'estimate' : 'exact';
        var unit = optimal[which];
        $('base_unit').value = String(Number(unit));
        askOdds();
        $('optimal_applied').textContent = 'Applied ' + (which === 'exact' ?
            'the exact best base unit for this table limit, ' : 'the plug-in\'s estimate, ') +
            money(unit) + ' EUR.';
    }

    // -- the session's controls ---------------------------------------------------------

    function formChanged(event) {
        if (event && event.target && event.target.name === 'optimal_pick') {
            return;
        }
        if (optimal !== null || !$('optimal_result').classList.contains('hidden')) {
            forgetOptimal();
        }
        if (view === null) {
            var strategy = $('option_menu_strategy').value;
            var variant = $('option_menu_quorvex') ? $('option_menu_quorvex').value : '';
            $('session_status').textContent = strategy !== 'Quorvex' ? 'No session yet: choose Quorvex, then Start.' :
                (variant ? 'No session yet: Start plays ' + variant + '.' : 'No session yet: choose its variant, then Start.');
        }
        askOdds();
    }

    function setControls() {
        var playing = view !== null && view.playing;
        $('start_button').disabled = playing;
        $('stop_button').disabled = !playing;
        $('step_button').disabled = !(playing && view.speed === 'paused');
    }

    function changeSpeed() {
        if (view !== null && view.playing) {
            post('api/speed', new URLSearchParams({speed: $('speed').value}));
        }
    }

    // -- the session view ------------------------------------------------------------------

    function lastBalance() {
        // after the newest settled spin, as the table booked it
        return view.rows.length ? view.rows[0].balance : view.settings.initial_balance;
    }

    function showStatus() {
        var s = view.settings;
        var text;
        if (view.ended) {
            text = view.ended;
        } else if (view.light && view.spins.length === 0) {
            text = 'The table is light: the session muted it and spoke the host\'s message; it waits.';
        } else {
            var progress = view.settled + (view.settled === 1 ? ' spin' : ' spins') + ' settled, balance ' +
                money(lastBalance()) + ' ' + s.currency;
            text = view.speed === 'paused' ?
                'Paused: ' + s.variant + ', ' + progress + ' ("One spin" plays the next one)' :
                'Playing ' + s.variant + ' at ' + speedText(view.speed) + ': ' + progress;
        }
        $('session_status').textContent = text;
        setControls();
    }

    function speedText(speed) {
        var option = document.querySelector('#speed option[value="' + speed + '"]');
        return speed === 'step' ? 'full speed for one spin' : (option ? option.textContent : speed);
    }

    function showForm(fields) {
        // the form of the session shown, so that the chances beside it are its own
        Object.keys(fields).forEach(function (name) {
            var field = form.elements[name];
            if (!field || field.type === 'radio') {
                return;
            }
            if (field.type === 'checkbox') {
                field.checked = fields[name] !== '' && fields[name] !== 'off';
            } else {
                field.value = fields[name];
                field.dispatchEvent(new Event('change'));  // the variant's drop-down follows
            }
        });
        if (form.elements.light_table && !('light_table' in fields)) {
            form.elements.light_table.checked = false;
        }
        unmark();
        forgetOptimal();
        askOdds();
    }

    function newSession(s) {
        view = {settings: s, spins: [], balances: [], bets: {}, rows: [], all: [], settled: 0,
                playing: true, ended: null, light: false, speed: s.speed};
        if (s.number !== endedAtLoad) {
            showForm(s.form);  // a session playing, or started since: the form is its own
        }
        $('session_end').classList.add('hidden');
        $('session_saved').classList.add('hidden');
        $('spins').tBodies[0].innerHTML = '';
        $('settings_file').textContent = 'the page\'s form, as the host wrote it to ' + s.settings_file + ':';
        $('settings_text').textContent = JSON.stringify(s.form, null, 1);
        $('settings_left').textContent = '';
        $('speed').value = s.speed;
        showStatus();
        scheduleDraw();
    }

    function moveCurve(c) {
        view.spins.length = c.from;
        view.balances.length = c.from;
        Array.prototype.push.apply(view.spins, c.spins);
        Array.prototype.push.apply(view.balances, c.balances);
        c.bets.forEach(function (pair) { view.bets[pair[0]] = pair[1]; });
        showStatus();
        scheduleDraw();
    }

    function settle(spin) {
        view.settled = spin.spin;
        view.all.push(spin);
        view.rows.unshift(spin);
        view.rows.length = Math.min(view.rows.length, SPIN_ROWS);
        var body = $('spins').tBodies[0];
        body.innerHTML = '';
        view.rows.forEach(function (row) {
            var tr = body.insertRow();
            [row.spin, row.number, money(row.bet), money(row.paid), money(row.balance)].forEach(function (v) {
                tr.insertCell().textContent = v;
            });
        });
        showStatus();
        scheduleDraw();  // the settled spin's mark, until its point comes
    }

    function end(e) {
        view.playing = false;
        view.ended = e.outcome + ' after ' + e.spins + ' spins: ' + e.meaning;
        var outcome = $('outcome');
        outcome.textContent = e.outcome;
        outcome.className = e.outcome.replace(' ', '_');
        $('outcome_meaning').textContent = e.meaning + ' (played as "' + e.variant_played + '" on the table, ' +
            Math.round(e.virtual_seconds) + ' s on the virtual clock)';
        $('bookkeeping').textContent = 'The table\'s own bookkeeping: ' + money(e.bookkeeping) +
            ' EUR; the session\'s final balance: ' + money(e.final_balance) + ' EUR (' +
            (e.agrees ? 'they agree' : 'they DISAGREE') + ')' +
            (e.problems.length ? '; the table found ' + e.problems.length + ' problem(s)' : '') + '.';
        var head = $('record').tHead.rows[0];
        var row = $('record').tBodies[0].rows[0];
        head.innerHTML = '';
        row.innerHTML = '';
        e.fields.forEach(function (name, i) {
            head.appendChild(document.createElement('th')).textContent = name;
            row.insertCell().textContent = e.record[i];
        });
        $('email_text').textContent = e.email_decoded;
        $('email_raw_link').href = 'files/' + e.files.email;
        $('graph_png').src = 'files/' + e.files.graph;
        $('graph_link').href = 'files/' + e.files.graph;
        $('sessions_link').href = 'files/' + e.files.record;
        $('curve_link').href = 'files/' + e.files.curve;
        $('email_link').href = 'files/' + e.files.email;
        $('settings_left').textContent = 'form_data.txt after the session: ' + e.settings_left +
            ' bytes (' + (e.settings_left === 0 ? 'read and emptied by the session' : 'NOT emptied') + ')';
        $('session_end').classList.remove('hidden');
        showStatus();
        scheduleDraw();
    }

    function interrupted(text) {
        view.playing = false;
        view.ended = text;
        showStatus();
        scheduleDraw();
    }

    function stopped(e) {
        var stored = e.stored.length ? 'what it had stored: ' + e.stored.join(', ') :
            'nothing was stored and no e-mail was sent';
        interrupted('Stopped by the player after ' + e.spins + ' settled spins: its next host operation, ' +
            e.operation + ', ended the session, as closing the host\'s window would; ' + stored + '.');
        $('saved_note').textContent = e.stored.length ? 'The host stored only ' + e.stored.join(', ') +
            ' of this session; save what the page drew:' :
            'The host stored nothing of this session (no balance curve, record or e-mail): save what the page drew.';
        var link = $('stopped_graph_link');
        link.classList.toggle('hidden', !e.graph);
        if (e.graph) {
            link.href = 'files/' + e.graph;
        }
        $('session_saved').classList.remove('hidden');
    }

    function download(name, lines) {
        var blob = new Blob([lines.join('\r\n') + '\r\n'], {type: 'text/csv'});
        var a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = name;
        document.body.appendChild(a);
        a.click();
        a.remove();
        setTimeout(function () { URL.revokeObjectURL(a.href); }, 0);
    }

    function saveCurve() {
        download('stopped_session_' + view.settings.number + '_balance_curve.csv', ['spin,balance'].concat(
            view.spins.map(function (x, i) { return x + ',' + money(view.balances[i]); })));
    }

    function saveSpins() {
        download('stopped_session_' + view.settings.number + '_spins.csv', ['spin,number,bet,paid,balance'].concat(
            view.all.map(function (r) {
                return [r.spin, r.number, money(r.bet), money(r.paid), money(r.balance)].join(',');
            })));
    }

    var HANDLERS = {
        session: newSession,
        curve: moveCurve,
        spin: settle,
        light: function () { view.light = true; showStatus(); },
        speed: function (s) { view.speed = s.speed; if (s.speed !== 'step') { $('speed').value = s.speed; } showStatus(); },
        end: end,
        stopped: stopped,
        failed: function (f) { interrupted('The session ended with an error: ' + f.error); }
    };

    function listen() {
        var source = new EventSource('api/events');
        Object.keys(HANDLERS).forEach(function (kind) {
            source.addEventListener(kind, function (event) {
                var data = JSON.parse(event.data);
                if (kind === 'session' || view !== null) {
                    HANDLERS[kind](data);
                }
            });
        });
    }

    // -- the chart: the balance after each spin, the bet placed on each spin --------------

    function scheduleDraw() {
        if (!drawPending) {
            drawPending = true;
            requestAnimationFrame(draw);
        }
    }

    function drawnBets() {
        // the bets of settled spins, and while the session plays the bet on the coming spin
        var last = view.spins.length ? view.spins[view.spins.length - 1] : 0;
        var upto = view.playing ? last + 1 : last;
        var xs = Object.keys(view.bets).map(Number).filter(function (x) { return x <= upto; });
        xs.sort(function (a, b) { return a - b; });
        return {x: xs, y: xs.map(function (x) { return view.bets[x]; })};
    }

    function wholeStep(rough) {
        // 1, 2 or 5 times a power of ten, at least 1: whole-spin ticks
        var power = Math.pow(10, Math.floor(Math.log10(Math.max(1, rough))));
        var step = [1, 2, 5, 10].map(function (m) { return m * power; })
            .find(function (s) { return s >= rough; });
        return Math.max(1, step);
    }

    // A level line across the chart (starting balance, goal line, loss-limit
    // line) as a trace of its own, named in the legend, so no label sits
    // under the curve; a level outside the view is named above the chart
    // (the legend leaves out a trace with nothing drawn).
    function level(y, low, high, color, text, spins, axis, outside) {
        var inView = y >= low && y <= high;
        if (!inView) {
            outside.push(text + (y > high ? ' above the view' : ' below the view'));
        }
        return {name: text + (inView ? '' : (y > high ? ' (above the view)' : ' (below the view)')),
                x: inView ? [-0.5, spins + 0.5] : [], y: inView ? [y, y] : [], type: 'scatter',
                mode: 'lines', yaxis: axis || 'y', hoverinfo: 'name',
                line: {color: color, width: 1.2, dash: 'dash'}};
    }

    function pendingSpin() {
        // the newest settled spin whose point the graph module has not been given yet
        var last = view.spins.length ? view.spins[view.spins.length - 1] : 0;
        return view.playing && view.rows.length && view.rows[0].spin > last ? view.rows[0] : null;
    }

    function balanceRange(start, pending) {
        // the session's own balances with some room, not the goal and loss-limit lines
        var ys = view.balances.map(Number).concat([start]);
        if (pending) {
            ys.push(Number(pending.balance));
        }
        var low = Math.min.apply(null, ys), high = Math.max.apply(null, ys);
        var room = Math.max((high - low) * 0.12, Math.abs(start) * 0.005, 0.5);
        return [low - room, high + room];
    }

    function draw() {
        drawPending = false;
        if (!window.Plotly || view === null) {
            return;
        }
        var s = view.settings;
        var start = Number(s.initial_balance);
        var bets = drawnBets();
        var pending = pendingSpin();
        var spins = Math.max(1, bets.x.length ? bets.x[bets.x.length - 1] : 0,
                             view.spins.length ? view.spins[view.spins.length - 1] : 0,
                             pending ? pending.spin : 0);
        var range = balanceRange(start, pending);
        var outside = [];
        var data = [
            {name: 'balance after the spin', x: view.spins.slice(), y: view.balances.slice(), type: 'scatter',
             mode: 'lines+markers', line: {color: '#1f77b4'}, marker: {size: 5}},
            {name: 'bet placed on the spin', x: bets.x, y: bets.y, type: 'bar', yaxis: 'y2', width: 0.6,
             marker: {color: 'rgba(255, 127, 14, 0.4)'}},
            level(start, range[0], range[1], 'grey', 'starting balance ' + money(start), spins, 'y', outside),
            level(start + Number(s.goal), range[0], range[1], '#2ca02c',
                  'goal line ' + money(start + Number(s.goal)), spins, 'y', outside),
            level(start - Number(s.max_loss), range[0], range[1], '#d62728',
                  'loss-limit line ' + money(start - Number(s.max_loss)), spins, 'y', outside)
        ];
        if (pending) {
            data.push({name: 'spin ' + pending.spin + ' settled: its point comes with the next bet',
                       x: [pending.spin], y: [pending.balance], type: 'scatter', mode: 'markers',
                       marker: {size: 10, color: 'rgba(0, 0, 0, 0)', line: {color: '#1f77b4', width: 2}}});
        }
        var highest = Math.max.apply(null, bets.y.concat([1]));
        var betTop = 1.6 * highest;  // headroom keeps the tallest bar below the legend
        if (s.table_limit !== undefined && s.table_limit !== null) {
            // the largest bet the table limit lets through: its zero stake is the limit
            var largest = 20 * Number(s.table_limit);
            var label = 'table limit: largest bet ' + money(largest) + ' (' + money(s.table_limit) + ' on number 0)';
            if (largest <= 4 * highest) {
                betTop = Math.max(betTop, 1.15 * largest);
                var limitLine = level(largest, 0, betTop, '#9467bd', label, spins, 'y2', outside);
                limitLine.line.dash = 'dashdot';  // as on the PNG graph: the bet axis' line
                data.push(limitLine);
            } else {
                outside.push(label + ', above the bet scale');
            }
        }
        var narrow = window.innerWidth < 700;
        // on a phone a long note takes two lines rather than run off the chart
        var edge = outside.map(function (t) { return narrow ? t.replace(' (', '<br>(') : t; }).join('<br>');
        var edgeLines = outside.length ? edge.split('<br>').length : 0;
        var layout = {
            margin: {l: narrow ? 48 : 60, r: narrow ? 44 : 60, t: edgeLines ? 14 + 15 * edgeLines : 10, b: 40},
            annotations: edgeLines ? [{xref: 'paper', yref: 'paper', x: 0, y: 1, xanchor: 'left',
                                       yanchor: 'bottom', showarrow: false, align: 'left',
                                       text: edge, font: {size: narrow ? 10 : 12}}] : [],
            showlegend: true,
            // below the spin axis' title, where it covers no data
            legend: {orientation: 'h', x: 0, xanchor: 'left', y: narrow ? -0.45 : -0.3, yanchor: 'top',
                     font: {size: narrow ? 10 : 12}},
            xaxis: {title: {text: 'spin'}, range: [-0.5, spins + 0.5], dtick: wholeStep(spins / 10)},
            yaxis: {title: {text: 'balance (' + s.currency + ')'}, range: range},
            yaxis2: {title: {text: 'bet (' + s.currency + ')'}, overlaying: 'y', side: 'right',
                     range: [0, betTop], tickmode: 'auto', showgrid: false}
        };
        Plotly.react($('balance_chart'), data, layout, {displayModeBar: false, responsive: true});
    }

    // -- the map of the choices: chance and expected loss over goals x loss limits -------

    function showMap(status, answer) {
        var box = $('map_message');
        if (status !== 200) {
            box.textContent = 'No map: ' + answer.message;
            if (window.Plotly) {
                Plotly.purge($('choice_map'));
            }
            return;
        }
        box.textContent = '';
        $('map_for').textContent = 'exact, for base unit ' + money(answer.base_unit) + ' EUR and ' +
            (answer.table_limit === null ? 'no table limit' : 'a table limit of ' + money(answer.table_limit) + ' EUR') +
            ': the chance of reaching the goal (top) and the expected loss a play (bottom); the ring is the form\'s goal and loss limit';
        if (!window.Plotly) {
            return;
        }
        var chance = answer.chance.map(function (row) { return row.map(function (v) { return v === null ? null : 100 * v; }); });
        var hover = answer.goals.map(function (g, i) {
            return answer.max_losses.map(function (m, j) {
                var c = answer.chance[i][j], l = answer.expected_loss[i][j];
                return c === null ? 'goal ' + money(g) + ', loss limit ' + money(m) + ': no exact odds' :
                    'goal ' + money(g) + ', loss limit ' + money(m) + ': ' + percent(c) + ' reach the goal, expected loss ' + money(l) + ' EUR';
            });
        });
        var xs = answer.max_losses, ys = answer.goals;
        var ring = {x: [answer.max_loss], y: [answer.goal], type: 'scatter', mode: 'markers', hoverinfo: 'skip',
                    showlegend: false, marker: {size: 12, color: 'rgba(0,0,0,0)', line: {color: 'white', width: 2}}};
        var data = [
            {z: chance, x: xs, y: ys, type: 'heatmap', colorscale: 'Viridis', text: hover, hoverinfo: 'text',
             colorbar: {title: {text: 'reach %'}, len: 0.45, y: 0.78}, xaxis: 'x', yaxis: 'y'},
            {z: answer.expected_loss, x: xs, y: ys, type: 'heatmap', colorscale: 'Hot', reversescale: true, text: hover,
             hoverinfo: 'text', colorbar: {title: {text: 'loss EUR'}, len: 0.45, y: 0.22}, xaxis: 'x2', yaxis: 'y2'},
            Object.assign({xaxis: 'x', yaxis: 'y'}, ring), Object.assign({xaxis: 'x2', yaxis: 'y2'}, ring)
        ];
        var layout = {
            margin: {l: 50, r: 10, t: 10, b: 40},
            grid: {rows: 2, columns: 1, pattern: 'independent', roworder: 'top to bottom', ygap: 0.3},
            xaxis: {title: {text: 'loss limit (EUR)'}}, yaxis: {title: {text: 'goal (EUR)'}},
            xaxis2: {title: {text: 'loss limit (EUR)'}}, yaxis2: {title: {text: 'goal (EUR)'}}
        };
        Plotly.react($('choice_map'), data, layout, {displayModeBar: false, responsive: true});
    }

    document.addEventListener('DOMContentLoaded', function () {
        form = $('strategy_form');
        form.addEventListener('submit', start);
        form.addEventListener('input', formChanged);
        form.addEventListener('change', formChanged);
        $('save_curve').addEventListener('click', saveCurve);
        $('save_spins').addEventListener('click', saveSpins);
        $('optimal_button').addEventListener('click', findOptimal);
        $('use_optimal').addEventListener('click', useOptimal);
        $('speed').addEventListener('change', changeSpeed);
        $('step_button').addEventListener('click', function () { post('api/step'); });
        $('stop_button').addEventListener('click', function () { post('api/stop'); });
        fetch('api/state').then(function (r) { return r.json(); }).then(function (state) {
            endedAtLoad = state.playing ? null : state.session;
        }, function () {}).then(function () {
            listen();
            askOdds();
        });
    });
}());
